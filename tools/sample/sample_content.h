// What the sample messages say: names, subjects, texts and dates, drawn
// from a seeded generator so that one seed always gives the same base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"

namespace gleaner::sample {

// splitmix64: small, fast and the same on every compiler and library, which
// the standard distributions are not.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 when n is 0). The modulo bias is far below anything a sample shows.
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // lo .. hi, both included.
  std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  std::uint64_t state_;
};

// A second generator for a separate part of the sample, so that changing how
// one part is drawn leaves the others as they were.
inline Prng Stream(std::uint64_t seed, std::uint64_t part) {
  Prng mix(seed ^ (part * 0xD1B54A32D192ED03ull));
  return Prng(mix.Next());
}

// DOS packed date and time of a moment `seconds` after 1 January 1996, 00:00.
std::uint32_t DosDateTimeAfter1996(std::uint64_t seconds);

// How a writer may have typed the addressee: as given, in capitals, with
// '_' for blanks, in small letters. Every variant keeps the name key.
std::string NameVariant(Prng& rng, const std::string& name);

// People and groups who are not searched for (CP437).
const std::vector<std::string>& OtherNames();

std::string FreshSubject(Prng& rng);

struct TextPlan {
  std::string to, from;  // CP437
  fido::Address orig;
  bool echomail = false;    // tear line, origin, SEEN-BY and PATH
  bool reply = false;       // quotes a few lines of the message answered
  bool short_only = false;  // one greeting and one line
  bool final_nul = false;   // the editor stored a terminating zero byte
  std::uint32_t msgid = 0;
  std::string origin_line;  // for echomail: " * Origin: ..." without the CR
};

// A message text with CR line ends: kludges, greeting, quotes, paragraphs
// wrapped at 72 columns, a greeting line, and the echomail trailer.
std::string MessageText(Prng& rng, const TextPlan& plan);

// " * Origin: <system> (<address>)" for the sending system.
std::string OriginLine(Prng& rng, const fido::Address& orig);

}  // namespace gleaner::sample
