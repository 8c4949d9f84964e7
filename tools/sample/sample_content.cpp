/*
 * Builds the text of sample mail messages from fixed lists of CP437 phrases. MessageText appends
 * control lines, a greeting, optional quotes, wrapped paragraphs, a closing and the echomail
 * trailer to one string; the origin line is not made there but comes ready in the plan. The
 * functions that choose something draw from the Prng the caller passes in, so the output depends
 * on the seed and on the exact order of draws: an added or dropped draw shifts the later results
 * from that generator.
 */
#include "sample/sample_content.h"

#include <cstdio>

#include "fixture/ezy_fixture.h"

namespace gleaner::sample {

namespace {

// The literals are CP437; a literal is split after a \x escape whenever the
// next letter could be read as one more hex digit.
const std::vector<std::string> kOtherNames = {
    "J\x81rgen M\x81ller",
    "Bj\x94rn K\x94hler",
    "Klaus Wei\xE1",
    "Sabine Gro\xE1",
    "Hans-Peter Schr\x94"
    "der",
    "All",
    "Uwe Fischer",
    "Doris B\x84"
    "cker",
    "Gerd H\x94lzl",
    "Monika Kr\x84mer",
    "Thomas Schulz",
    "Frank Wagner",
    "Petra Sch\x81tz",
    "Ralf_Meier",
    "Heinz Stra\xE1"
    "er",
    "Ute M\x84hler",
    "Anke Duerr",
    "Mike Smith",
    "Susanne Lange",
    "Dieter Brandt-Kamp",
    "Karin Vo\xE1",
    "Wolfgang Hei\xE1",
    "Moderator",
};

// Pick turns a draw into an index modulo the list size, so adding, removing or moving an entry
// changes what an existing seed produces.
const std::vector<std::string> kSubjects = {
    "Treffen am Wochenende",
    "Modem-Probleme",
    "Neue Nodeliste",
    "Fragen zur Point-Installation",
    "Gr\x81\xE1"
    "e aus M\x81nchen",
    "Festplatte voll",
    "Programmierung in Pascal",
    "Wer kennt sich mit IRQs aus?",
    "Dateien f\x81r die Box",
    "Termin\x84nderung",
    "Echo-Regeln",
    "Hallo!",
    "Verbindungsabbr\x81"
    "che",
    "Bitte um R\x81"
    "ckruf",
    "Sicherung der Mailbox",
    "Umzug der Box",
    "Polling-Zeiten",
    "Suche Handbuch",
    "Stammtisch im M\x84rz",
    "Neue Telefonnummer",
    "Question about the nodelist",
    "Crashmail an den Hub",
};

// Must not be empty: Pick would read element 0 and Paragraph would take a remainder by zero.
// AppendWrapped breaks these at single blanks.
const std::vector<std::string> kSentences = {
    "Ich habe seit gestern Probleme mit dem Modem.",
    "Die Verbindung bricht nach ein paar Minuten einfach ab.",
    "Hat jemand eine Idee, woran das liegen k\x94nnte?",
    "Ich habe die Init-Strings schon mehrmals ge\x84ndert.",
    "Am Wochenende ist wieder Stammtisch in der Kneipe am Markt.",
    "Bitte denkt an die neue Nodeliste, sie liegt ab Freitag in der Box.",
    "Die Festplatte der Mailbox ist fast voll, ich r\x84ume heute Abend auf.",
    "Vielen Dank f\x81r die schnelle Antwort!",
    "Das Update l\x84uft jetzt seit einer Woche ohne Absturz.",
    "Wer hat Lust, beim n\x84"
    "chsten Point-Treffen zu helfen?",
    "Meine Frau meint, ich sitze zu viel vor dem Rechner.",
    "Die Telefonrechnung war diesen Monat wieder gewaltig.",
    "Ich schicke dir die Dateien per Crashmail, sobald die Leitung frei ist.",
    "F\x81r Fragen stehe ich gerne zur Verf\x81gung.",
    "Thanks for the quick reply, the new setup works fine now.",
    "See you at the next meeting, I will bring the disks.",
    "Das Echo ist kein Platz f\x81r Werbung, bitte beachtet die Regeln.",
    "Mit 14400 bps geht das nat\x81rlich deutlich schneller als mit 2400.",
    "Der Hub pollt jetzt um 3 Uhr nachts, dann ist die Leitung billiger.",
    "Die Stra\xE1"
    "e vor der Box wird gerade aufgerissen, das Kabel h\x84lt hoffentlich.",
    "Gestern gab es 40 neue Dateien im Upload-Bereich.",
    "Ich melde mich n\x84"
    "chste Woche wieder, wenn der Rechner repariert ist.",
};

// Each greeting brings its own trailing blank because the first name follows directly, as in "Moin
// Klaus!"; the closings have none, since MessageText adds ", " after them.
const std::vector<std::string> kGreetings = {"Hallo ", "Moin ", "Hi ", "Lieber ", "Guten Tag, "};
const std::vector<std::string> kClosings = {"Tsch\x81\xE1", "Gru\xE1", "Ciao", "Bis dann",
                                            "Viele Gr\x81\xE1"
                                            "e"};
const std::vector<std::string> kSystems = {
    "Die Scheune, Hamburg", "Kellerbox Kiel",    "Mailbox am Deich",
    "Zur alten M\x81hle",   "Datenhafen Bremen", "Nachtschicht-Box, K\x94ln",
};

std::string Spaced(std::string name) {
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

// Without a blank, find gives npos and substr returns the whole name. "Ralf_Meier" gives "Ralf",
// "Hans-Peter" stays whole.
std::string FirstName(const std::string& name) {
  const std::string spaced = Spaced(name);
  return spaced.substr(0, spaced.find(' '));
}

// Takes the first character after each blank, underscore or hyphen, at most three: "Hans-Peter
// Lange" gives "HPL", "Ralf_Meier" gives "RM". A name with nothing but separators gives "XX", so a
// quote prefix is never bare.
std::string Initials(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : Spaced(name)) {
    if (c == ' ' || c == '-') {
      start = true;
    } else if (start) {
      if (out.size() < 3) out.push_back(c);
      start = false;
    }
  }
  return out.empty() ? "XX" : out;
}

// Words wrapped at 72 columns, each line ended by CR.
void AppendWrapped(std::string& out, const std::string& paragraph) {
  constexpr std::size_t kWidth = 72;
  std::string line;
  std::size_t pos = 0;
  while (pos < paragraph.size()) {
    std::size_t end = paragraph.find(' ', pos);
    if (end == std::string::npos) end = paragraph.size();
    const std::string word = paragraph.substr(pos, end - pos);
    // The 1 is the blank before the word: a line of 70 takes one more letter (72) but not two
    // (73). An empty line accepts any word, so one longer than the width stands alone, uncut.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out += line + "\r";
      line.clear();
    }
    line += line.empty() ? word : " " + word;
    pos = end + 1;
  }
  if (!line.empty()) out += line + "\r";
}

std::string Paragraph(Prng& rng) {
  std::string p;
  const auto n = rng.Between(1, 4);
  const std::string* last = nullptr;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string* s = &rng.Pick(kSentences);
    // Pick returns a reference into the list, so equal addresses mean the same sentence twice
    // running. Stepping to the next entry, from the last back to the first, avoids the repeat
    // without another draw.
    if (s == last) s = &kSentences[(static_cast<std::size_t>(s - kSentences.data()) + 1) % kSentences.size()];
    p += (p.empty() ? "" : " ") + *s;
    last = s;
  }
  return p;
}

// Eight digits and the terminating zero fill the buffer exactly.
std::string Hex8(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(v));
  return b;
}

}  // namespace

std::uint32_t DosDateTimeAfter1996(std::uint64_t seconds) {
  // Days since 1970 to a civil date (the proleptic Gregorian calendar).
  const std::int64_t days = 9496 + static_cast<std::int64_t>(seconds / 86400);
  // Counts from 1 March of year 0, so that a leap day falls at the end of a counted year. For
  // seconds = 0, z is 728964, era 4, doe 144576, yoe 395, doy 306 and mp 10, which gives day 1,
  // month 1 and, with the carry for January and February, year 1600 + 395 + 1 = 1996.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const auto year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  const auto in_day = static_cast<int>(seconds % 86400);
  return fixture::PackDosDateTime(year, month, day, in_day / 3600, in_day / 60 % 60, in_day % 60);
}

// One draw decides: half the names stay as given, two in ten become capitals, two in ten get
// underscores, one in ten small letters.
std::string NameVariant(Prng& rng, const std::string& name) {
  std::string v = name;
  const auto roll = rng.Below(10);
  if (roll < 5) return v;
  if (roll < 7) {
    for (char& c : v) {
      // Bytes from 0x80 up would be negative in a signed char and never match the umlaut codes.
      // The tests read b, not the changed c, so one replacement cannot trigger another. 0xE1 has
      // no capital here and stays.
      const auto b = static_cast<unsigned char>(c);
      if (b >= 'a' && b <= 'z') c = static_cast<char>(b - 32);
      if (b == 0x84) c = '\x8E';
      if (b == 0x94) c = '\x99';
      if (b == 0x81) c = '\x9A';
    }
  } else if (roll < 9) {
    for (char& c : v)
      if (c == ' ') c = '_';
  } else {
    for (char& c : v) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + 32);
      if (b == 0x8E) c = '\x84';
      if (b == 0x99) c = '\x94';
      if (b == 0x9A) c = '\x81';
    }
  }
  return v;
}

// Refers to a list built during static initialisation, so don't call it from another file's static
// initialiser.
const std::vector<std::string>& OtherNames() { return kOtherNames; }

std::string FreshSubject(Prng& rng) { return rng.Pick(kSubjects); }

std::string OriginLine(Prng& rng, const fido::Address& orig) {
  return " * Origin: " + rng.Pick(kSystems) + " (" + fido::AddressText(orig) + ")";
}

std::string MessageText(Prng& rng, const TextPlan& plan) {
  std::string t;
  t += "\x01MSGID: " + fido::AddressText(plan.orig) + " " + Hex8(plan.msgid) + "\r";
  // The XOR gives an id that always differs from the message's own, yet is repeatable and costs no
  // draw: msgid 0 gives 5a5a5a5a.
  if (plan.reply) t += "\x01REPLY: " + fido::AddressText(plan.orig) + " " + Hex8(plan.msgid ^ 0x5A5A5A5Au) + "\r";
  t += rng.Pick(kGreetings) + FirstName(plan.to) + "!\r\r";

  if (plan.short_only) {
    t += rng.Pick(kSentences) + "\r";
  } else {
    if (plan.reply) {
      const std::string quote = std::string(1, ' ').append(Initials(plan.to)).append("> ");
      const auto lines = rng.Between(1, 3);
      for (std::uint64_t i = 0; i < lines; ++i) t += quote + rng.Pick(kSentences) + "\r";
      t += "\r";
    }
    // Mostly a few hundred bytes, one in ten a long letter of some KB,
    // one in ten a single line.
    const auto roll = rng.Below(10);
    // The target is a minimum for the whole text so far, control lines and quotes included, and
    // the last paragraph may overshoot it. With target 0 the do loop still writes one paragraph.
    const std::size_t target = roll == 0 ? rng.Between(2000, 6000) : roll == 1 ? 0 : rng.Between(150, 1200);
    do {
      AppendWrapped(t, Paragraph(rng));
      t += "\r";
    } while (t.size() < target);
  }
  t += rng.Pick(kClosings) + ", " + FirstName(plan.from) + "\r";

  if (plan.echomail) {
    t += rng.Chance(0.5) ? "--- EzyCom v1.48b0\r" : "---\r";
    t += plan.origin_line + "\r";
    t += "SEEN-BY: " + std::to_string(plan.orig.net) + "/" + std::to_string(plan.orig.node) + " 240/5\r";
    t += "\x01PATH: " + std::to_string(plan.orig.net) + "/" + std::to_string(plan.orig.node) + "\r";
  }
  // Added as a char, because appending the literal "\0" would stop at the zero and add nothing.
  if (plan.final_nul) t.push_back('\0');
  return t;
}

}  // namespace gleaner::sample
