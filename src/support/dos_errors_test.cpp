/*
 * Pins the replies of DosErrorText for the signed 16-bit codes: literal CP437 texts, codes that
 * share a text, and the numbered fallback. Three tests compare table rows with literals, and the
 * last walks through all 65536 codes. The sweep looks at whether a text exists and how long it is,
 * not at its wording, so a code outside the tables, such as 3, is held only to not giving the
 * fallback.
 */
#include "support/dos_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace gleaner {
namespace {

// One row of the tables below. A hex escape in a literal swallows every hex digit after it, so a
// text is split where a letter a to f follows an umlaut: unsplit, \x94 and the "ff" of "ffnet"
// would be read as one number.
struct Case {
  std::int16_t code;
  std::string text;  // CP437
};

TEST(DosErrorText, OwnTexts) {
  // clang-format off
  const Case cases[] = {
      {1, "Ung\x81ltiger DOS Funktionscode"},
      {2, "Datei nicht gefunden"},
      {4, "Zu viele Dateien ge\x94""ffnet"},
      {5, "Dateizugriff verweigert"},
      {10, "Ung\x81ltiges Umgebung"},
      {15, "Unzul\x84ssige Laufwerksnummer"},
      {16, "Aktuelles Verzeichnis kann nicht gel\x94scht werden"},
      {22, "Ung\x81ltiges Disketten-Kommando"},
      {23, "CRC (Pr\x81""fsummen-) Fehler in Daten"},
      {24, "Falsche L\x84ngenangabe"},
      {31, "Allgemeiner Fehler"},
      {35, "Zugriff auf FCB nicht m\x94glich"},
      {80, "Datei existiert bereits"},
      {82, "Task nicht durchf\x81hrbar"},
      {83, "Fehler in der Fehlerbehandlung"},
      {100, "Platten-Lesefehler (EOF \x81""berschritten)"},
      {101, "Platten-Schreibfehler (Disk voll)"},
      {103, "Datei nicht ge\x94""ffnet"},
      {106, "Ung\x81ltiges numerisches Format"},
      {155, "Ung\x81ltiger Disk-Parameterblock"},
      {162, "Hardware-Fehler"},
      {200, "Division durch Null"},
      {202, "Stack-\x9A""berlauf"},
      {205, "Flie\xE1komma-\x9A""berlauf"},
      {212, "Fehler bei Stream registration"},
      {214, "Collection \x9A""berlauf"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(DosErrorText(c.code), c.text) << "code " << c.code;
}

// Most pairs lie 131 apart (150 and 19, 161 and 30). 153 breaks the pattern, taking the text of 1
// where 22 would be expected, and 155 is absent because it has its own text in the table above.
TEST(DosErrorText, DeviceCodesBorrowOperatingSystemTexts) {
  const Case cases[] = {
      {150, "Diskette ist schreibgesch\x81tzt"},
      {151, "Fehlerhafte Disketteneinheit"},
      {152, "Laufwerk nicht bereit"},
      {153, "Ung\x81ltiger DOS Funktionscode"},  // that of 1, not of 22
      {154,
       "CRC (Pr\x81"
       "fsummen-) Fehler in Daten"},
      {156, "Platten-Positionierungsfehler"},
      {157, "Kein MS-DOS Format"},
      {158, "Sektor nicht gefunden"},
      {159, "Papiermangel im Drucker"},
      {160, "Schreibfehler auf Einheit"},
      {161, "Lesefehler von Einheit"},
  };
  // Runs parallel to `cases` by index, so a row added or removed there needs the same change here.
  const std::int16_t own[] = {19, 20, 21, 1, 23, 25, 26, 27, 28, 29, 30};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(DosErrorText(cases[i].code), cases[i].text) << "code " << cases[i].code;
    EXPECT_EQ(DosErrorText(own[i]), cases[i].text) << "code " << own[i];
  }
}

// The positive codes sit right beside the groups that have texts: 0 and 36 around 1 to 35, 79 and
// 81 around 80, 149 and 163 around 150 to 162.
TEST(DosErrorText, CodesWithoutTextGiveTheFallback) {
  const Case cases[] = {
      {0, "Undefinierter Laufzeit-Fehler 0"},         {36, "Undefinierter Laufzeit-Fehler 36"},
      {79, "Undefinierter Laufzeit-Fehler 79"},       {81, "Undefinierter Laufzeit-Fehler 81"},
      {84, "Undefinierter Laufzeit-Fehler 84"},       {107, "Undefinierter Laufzeit-Fehler 107"},
      {149, "Undefinierter Laufzeit-Fehler 149"},     {163, "Undefinierter Laufzeit-Fehler 163"},
      {199, "Undefinierter Laufzeit-Fehler 199"},     {215, "Undefinierter Laufzeit-Fehler 215"},
      {-1, "Undefinierter Laufzeit-Fehler -1"},       {-19, "Undefinierter Laufzeit-Fehler -19"},  // not taken for 19
      {32767, "Undefinierter Laufzeit-Fehler 32767"}, {-32768, "Undefinierter Laufzeit-Fehler -32768"},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorText(c.code), c.text) << "code " << c.code;
  // 30 characters of prefix, its blank included, plus the 6 of "-32768".
  EXPECT_EQ(DosErrorText(-32768).size(), 36u);
}

// Sweeps every code: exactly the documented groups have texts, and the
// longest text (code 16) has 48 characters.
TEST(DosErrorText, TextsExistForTheDocumentedGroupsOnly) {
  const auto documented = [](int code) {
    return (code >= 1 && code <= 35) || code == 80 || code == 82 || code == 83 || (code >= 100 && code <= 106) ||
           (code >= 150 && code <= 162) || (code >= 200 && code <= 214);
  };
  const std::string fallback = "Undefinierter Laufzeit-Fehler ";
  std::size_t longest = 0;
  // The counter is an int because a 16-bit one could not pass 32767 and the loop would not end.
  for (int code = -32768; code <= 32767; ++code) {
    const std::string text = DosErrorText(static_cast<std::int16_t>(code));
    // Compares two truth values, so it fails both for a documented code that gives the fallback
    // and for an undocumented one that does not.
    EXPECT_EQ(text == fallback + std::to_string(code), !documented(code)) << "code " << code;
    longest = std::max(longest, text.size());
  }
  EXPECT_EQ(longest, 48u);
  EXPECT_EQ(DosErrorText(16).size(), 48u);
}

}  // namespace
}  // namespace gleaner
