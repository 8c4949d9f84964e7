/*
 * Gives the German text for a DOS or runtime error code, in code page 437. DosErrorText first
 * passes the code through Alias, which leads device errors to the operating-system code with the
 * same text, then looks the result up in kTexts. A code found in neither gets a general text with
 * its number, so a caller receives a message for any value. The table and the mapping are
 * constant, and nothing has to be set up before a call.
 */
#include "support/dos_errors.h"

#include <utility>

#include "support/text.h"

namespace gleaner {

namespace {

// Pairs a code with a string literal, which lives as long as the program, so the pointer stays
// valid.
struct Entry {
  std::int16_t code;
  const char* text;  // CP437
};

// A table, one text a line; a byte before a hex-digit letter ends its literal.
// clang-format off
constexpr Entry kTexts[] = {
      {1, "Ung\x81ltiger DOS Funktionscode"},
      {2, "Datei nicht gefunden"},
      {3, "Pfad nicht gefunden"},
      {4, "Zu viele Dateien ge\x94""ffnet"},
      {5, "Dateizugriff verweigert"},
      {6, "Ung\x81ltiges Datei-Handle"},
      {7, "Speicherkontrollblock zerst\x94rt"},
      {8, "Speicherplatz reicht nicht aus"},
      {9, "Ung\x81ltige Segmentadresse"},
      {10, "Ung\x81ltiges Umgebung"},
      {11, "Ung\x81ltiges Format"},
      {12, "Ung\x81ltiger Dateizugriffs-Code"},
      {13, "Ung\x81ltige Daten"},
      {14, "RESERVED BY DOS"},
      {15, "Unzul\x84ssige Laufwerksnummer"},
      {16, "Aktuelles Verzeichnis kann nicht gel\x94scht werden"},
      {17, "RENAME kann nicht kopieren"},
      {18, "Keine weiteren Dateien"},
      {19, "Diskette ist schreibgesch\x81tzt"},
      {20, "Fehlerhafte Disketteneinheit"},
      {21, "Laufwerk nicht bereit"},
      {22, "Ung\x81ltiges Disketten-Kommando"},
      {23, "CRC (Pr\x81""fsummen-) Fehler in Daten"},
      {24, "Falsche L\x84ngenangabe"},
      {25, "Platten-Positionierungsfehler"},
      {26, "Kein MS-DOS Format"},
      {27, "Sektor nicht gefunden"},
      {28, "Papiermangel im Drucker"},
      {29, "Schreibfehler auf Einheit"},
      {30, "Lesefehler von Einheit"},
      {31, "Allgemeiner Fehler"},
      {32, "Sharing-Verletzung"},
      {33, "Lock-Verletzung"},
      {34, "Falsche Diskette"},
      {35, "Zugriff auf FCB nicht m\x94glich"},
      {80, "Datei existiert bereits"},
      {82, "Task nicht durchf\x81hrbar"},
      {83, "Fehler in der Fehlerbehandlung"},
      {100, "Platten-Lesefehler (EOF \x81""berschritten)"},
      {101, "Platten-Schreibfehler (Disk voll)"},
      {102, "Dateivariable nicht zugeordnet"},
      {103, "Datei nicht ge\x94""ffnet"},
      {104, "Datei nicht zum Lesen ge\x94""ffnet"},
      {105, "Datei nicht zum Schreiben ge\x94""ffnet"},
      {106, "Ung\x81ltiges numerisches Format"},
      {155, "Ung\x81ltiger Disk-Parameterblock"},
      {162, "Hardware-Fehler"},
      {200, "Division durch Null"},
      {201, "Bereichs\x81""berschreitung"},
      {202, "Stack-\x9A""berlauf"},
      {203, "Heap-\x9A""berlauf"},
      {204, "Ung\x81ltige Zeiger-Operation"},
      {205, "Flie\xE1komma-\x9A""berlauf"},
      {206, "Flie\xE1komma-Unterlauf"},
      {207, "Flie\xE1komma-Fehler"},
      {208, "Overlay Manager nicht installiert"},
      {209, "Overlay Lesefehler"},
      {210, "Objekt nicht initialisiert"},
      {211, "Abstrakte Methode aufgerufen"},
      {212, "Fehler bei Stream registration"},
      {213, "Collection Index Fehler"},
      {214, "Collection \x9A""berlauf"},
};
// clang-format on

// Device errors that share the text of an operating-system code.
constexpr std::int16_t Alias(std::int16_t code) {
  // For example, 152 becomes 21 and reads "Laufwerk nicht bereit". 155 and 162 are left out
  // because they have entries of their own. Each target must exist in kTexts, or the device error
  // would fall through to the general text.
  switch (code) {
    case 150: return 19;
    case 151: return 20;
    case 152: return 21;
    case 153: return 1;
    case 154: return 23;
    case 156: return 25;
    case 157: return 26;
    case 158: return 27;
    case 159: return 28;
    case 160: return 29;
    case 161: return 30;
    // Other codes, known or not, pass unchanged, and the table search decides.
    default: return code;
  }
}

}  // namespace

std::string DosErrorText(std::int16_t code) {
  const std::int16_t key = Alias(code);
  // A plain search from the top: the codes have gaps, so they can't serve as an index. The first
  // match wins, so a second entry for the same code would have no effect.
  for (const Entry& e : kTexts)
    if (e.code == key) return e.text;
  // Reports the caller's code, not the mapped key. 40, which has no entry, gives "Undefinierter
  // Laufzeit-Fehler 40".
  return "Undefinierter Laufzeit-Fehler " + IntToText(code, 0);
}

}  // namespace gleaner
