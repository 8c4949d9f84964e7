// DOS paths: parsing, expansion and wildcard matching, and the memory file
// system's names agreeing with FullPath.
#include "platform/dos_path.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "inputs.h"

using namespace gleaner;
namespace dp = platform::dos_path;
namespace in = fuzz::path_input;

namespace {

constexpr std::size_t kMaxMatchLength = 300;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasLowerCase(std::string_view s) {
  return s.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
}

// The whole-name match by a table: matched[i][j] says whether the first i
// pattern bytes match the first j name bytes.
bool ReferenceMatch(std::string_view pattern, std::string_view name) {
  std::vector<std::vector<char>> matched(pattern.size() + 1, std::vector<char>(name.size() + 1, 0));
  matched[0][0] = 1;
  for (std::size_t i = 1; i <= pattern.size(); ++i) {
    const char p = pattern[i - 1];
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (p == '*') {
        matched[i][j] = matched[i - 1][j] || (j > 0 && matched[i][j - 1]);
      } else if (j > 0 && (p == '?' || Upper(p) == Upper(name[j - 1]))) {
        matched[i][j] = matched[i - 1][j - 1];
      }
    }
  }
  return matched[pattern.size()][name.size()] != 0;
}

void CheckExpanded(const std::string& e) {
  FUZZ_CHECK(e.size() >= 3 && e[0] >= 'A' && e[0] <= 'Z' && e[1] == ':' && e[2] == '\\');
  FUZZ_CHECK(!HasLowerCase(e) && e.find('/') == std::string::npos);
  FUZZ_CHECK(e.find("\\\\") == std::string::npos);
  for (const std::string& c : dp::Parse(e).components) FUZZ_CHECK(c != "." && c != "..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitParts(data, size);
  const std::string_view name = parts[in::kName];

  const dp::ParsedPath parsed = dp::Parse(name);
  FUZZ_CHECK(parsed.drive == 0 || (parsed.drive >= 'A' && parsed.drive <= 'Z'));
  for (const std::string& c : parsed.components) FUZZ_CHECK(!c.empty() && c.find_first_of("\\/") == std::string::npos);
  FUZZ_CHECK(!parsed.trailing_separator || !parsed.components.empty());
  for (const std::string& c : dp::Normalize(parsed.components)) FUZZ_CHECK(c != "." && c != "..");

  // A current directory as FullPath gives one: full, no trailing backslash but at a root.
  std::string cwd = dp::Expand(fuzz::Part(parts, in::kCurrentDirectory).value_or("C:\\"), "C:\\");
  if (cwd.size() > 3 && cwd.back() == '\\') cwd.pop_back();
  CheckExpanded(cwd);
  const std::string e = dp::Expand(name, cwd);
  CheckExpanded(e);
  FUZZ_CHECK(dp::Expand(e, "C:\\") == e);  // a full path stays as it is
  FUZZ_CHECK(dp::Expand(e, cwd) == e);
  if (!name.empty() && parsed.drive == 0 && !parsed.rooted)  // relative: the current directory in front
    FUZZ_CHECK(dp::Expand(cwd + "\\" + std::string(name), "C:\\") == e);
  FUZZ_CHECK(dp::UpperAscii(name).size() == name.size() && !HasLowerCase(dp::UpperAscii(name)));

  const std::string_view pattern = fuzz::Part(parts, in::kPattern).value_or("*.MSG");
  const std::string_view candidate = fuzz::Part(parts, in::kCandidate).value_or(name);
  FUZZ_CHECK(dp::EqualsIgnoreAsciiCase(pattern, candidate) == (dp::UpperAscii(pattern) == dp::UpperAscii(candidate)));
  FUZZ_CHECK(dp::HasWildcards(pattern) == (pattern.find_first_of("*?") != std::string_view::npos));
  if (pattern.size() <= kMaxMatchLength && candidate.size() <= kMaxMatchLength)
    FUZZ_CHECK(dp::WildcardMatch(pattern, candidate) == ReferenceMatch(pattern, candidate));

  // A file put under a name is found under its full path, in any case.
  fuzz::MemoryPlatform m;
  m.files.SetCurrentDirectory(cwd);
  FUZZ_CHECK(m.files.CurrentDirectory() == cwd);
  FUZZ_CHECK(m.files.FullPath(name) == e);
  if (m.files.PutFile(name, "x")) {
    FUZZ_CHECK(m.files.GetText(e) == "x");
    std::string lower = e;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    platform::Handle h = platform::kNoHandle;
    FUZZ_CHECK(m.files.Open(lower, platform::open_mode::kReadDenyNone, h) == 0);
    FUZZ_CHECK(m.files.Close(h) == 0);
    std::vector<platform::FindEntry> found;
    if (!dp::HasWildcards(dp::Parse(e).components.back()))
      FUZZ_CHECK(m.files.Find(e, platform::attr::kAnyFile, found) == 0 && found.size() == 1);
  }
  return 0;
}
