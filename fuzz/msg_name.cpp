// *.MSG names: the number a name stands for, and the highest number among
// the names of an output directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "export/stored_message.h"
#include "fuzz_support.h"

using namespace gleaner;

namespace {

constexpr char kOutput[] = "C:\\OUT\\";
constexpr std::size_t kMaxNames = 64;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t at = text.find('\n');
    lines.push_back(text.substr(0, at));
    if (at == std::string_view::npos || lines.size() == kMaxNames) return lines;
    text.remove_prefix(at + 1);
  }
}

// The part before the first '.' as a number text; 0 when it is none.
std::int32_t ReferenceMsgNumber(std::string_view name) {
  return fuzz::ReferenceNumber(name.substr(0, name.find('.'))).value_or(0);
}

bool EndsWithMsg(std::string_view name) {
  if (name.size() < 4) return false;
  std::string end(name.substr(name.size() - 4));
  for (char& c : end)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return end == ".MSG";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> names = Lines(std::string_view(reinterpret_cast<const char*>(data), size));

  {
    fuzz::MemoryPlatform m;
    const std::string_view name = names.front();
    const std::int32_t number = exporting::MsgFileNumber(m.console, name);
    const std::string part(name.substr(0, name.find('.')));
    const bool is_number = fuzz::ReferenceNumber(part).has_value();
    FUZZ_CHECK(number == ReferenceMsgNumber(name));
    // A name that is no number says so on the screen.
    FUZZ_CHECK(
        m.console.Screen().RowText(1).starts_with(is_number ? std::string(80, ' ') : std::string("Bad Msg-Filename ")));
  }

  // Files that a directory can hold; hidden ones (a leading dot) are not counted.
  fuzz::MemoryPlatform m;
  FUZZ_CHECK(m.files.MakeDirectory(kOutput));
  std::int32_t highest = 0;
  for (std::string_view name : names) {
    if (name.empty() || name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos || name == "." ||
        name == ".." || name.size() > 255)
      continue;
    FUZZ_CHECK(m.files.PutFile(kOutput + std::string(name), "x"));
    // A part of more than eight characters is no DOS name: it does not count.
    if (name.front() != '.' && EndsWithMsg(name) && name.substr(0, name.find('.')).size() <= 8)
      highest = std::max(highest, ReferenceMsgNumber(name));
  }
  highest = std::clamp(highest, 1, std::numeric_limits<std::int32_t>::max() - 1);
  FUZZ_CHECK(exporting::HighestMsgNumber(m.platform, kOutput) == highest);
  FUZZ_CHECK(exporting::HighestMsgNumber(m.platform, "C:\\OUT") == highest);
  return 0;
}
