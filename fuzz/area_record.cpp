// Area records and board files: OpenBoardFiles with any MESSAGES.EZY, any
// board number and MaxMsgAreas, board files present or not. It opens both
// files of an accepted board, or leaves nothing open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ezycom/config.h"
#include "ezycom/message_area.h"
#include "ezycom/records.h"
#include "fixture/ezy_fixture.h"
#include "fuzz_support.h"
#include "inputs.h"

using namespace gleaner;
namespace in = fuzz::area_input;
namespace ar = ezycom::area_record;

namespace {

// Padding a board far past the highest one would only cost time.
constexpr std::uint16_t kHighestPadded = 1600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitParts(data, size);
  const fuzz::Options options{fuzz::Part(parts, in::kOptions).value_or("")};
  const auto board = static_cast<std::uint16_t>(options.Get(in::kBoard, 2, 1));
  const auto max_areas = static_cast<std::uint16_t>(options.Get(in::kMaxMsgAreas, 2, ezycom::kHighestBoard));
  const std::uint32_t flags = options.Get(in::kFlags, 1, 0);
  const std::string msg_base(fuzz::Part(parts, in::kMsgBasePath).value_or("C:\\EZY\\MSGBASE\\"));

  ezycom::EzyConfig config;
  config.system_path = "C:\\EZY\\";
  const fixture::Bytes system = fixture::EncodeConfigRecord(msg_base);
  const fixture::Bytes constant = fixture::EncodeConstantRecord("1.48b0", max_areas);
  std::copy(system.begin(), system.end(), config.system_record.begin());
  std::copy(constant.begin(), constant.end(), config.constant_record.begin());

  fuzz::MemoryPlatform m;
  m.files.SetCapacity(8u << 20);
  std::vector<std::uint8_t> areas;
  if ((flags & in::kWholeAreaFile) == 0 && board >= 1 && board <= kHighestPadded)
    areas.assign(static_cast<std::size_t>(board - 1) * ar::kSize, 0);
  const auto area_part = fuzz::AsBytes(fuzz::Part(parts, in::kAreas).value_or(""));
  areas.insert(areas.end(), area_part.begin(), area_part.end());
  FUZZ_CHECK(m.files.PutFile("C:\\EZY\\MESSAGES.EZY", areas));
  // A message base path that cannot hold files just leaves the board without them.
  if (const auto h = fuzz::Part(parts, in::kHeaders))
    m.files.PutFile(msg_base + fixture::BoardFileRelative(board, 'H'), fuzz::AsBytes(*h));
  if (const auto t = fuzz::Part(parts, in::kTexts))
    m.files.PutFile(msg_base + fixture::BoardFileRelative(board, 'T'), fuzz::AsBytes(*t));

  // Board n's record is record n - 1; board 0 is record 65535.
  const std::size_t record_at = static_cast<std::size_t>(static_cast<std::uint16_t>(board - 1)) * ar::kSize;
  {
    ezycom::OpenBoard open(m.files);
    for (int pass = 0; pass < 2; ++pass) {  // one open board serves every pick
      try {
        if (ezycom::OpenBoardFiles(m.platform, config, board, open)) {
          FUZZ_CHECK(open.header_file.IsOpen() && open.text_file.IsOpen());
          FUZZ_CHECK(open.header_file.RecordSize() == ezycom::message_header::kSize);
          FUZZ_CHECK(open.text_file.RecordSize() == 1);
          FUZZ_CHECK(m.files.OpenHandleCount() == 2);
          FUZZ_CHECK(record_at + ar::kSize <= areas.size());
          FUZZ_CHECK(
              std::equal(open.area.begin(), open.area.end(), areas.begin() + static_cast<std::ptrdiff_t>(record_at)));
          const std::uint8_t type = open.AreaType();
          FUZZ_CHECK(type == 0 || type == 1 || type == 2 || type == 5);
          FUZZ_CHECK(board <= max_areas);
          FUZZ_CHECK(open.AreaName().size() <= ar::kAreaNameCapacity);
          FUZZ_CHECK(open.AreaTag().size() <= ar::kAreaTagCapacity);
          ezycom::CloseBoard(open);
        } else {
          FUZZ_CHECK(!open.header_file.IsOpen() && !open.text_file.IsOpen());
        }
        FUZZ_CHECK(m.files.OpenHandleCount() == 0);
      } catch (const ProgramEnd& end) {
        // A board past the end of MESSAGES.EZY; a name too long or not found.
        // A file opened before the end is the open board's to close.
        FUZZ_CHECK(end.runtime_stop ? end.code == 100 : end.code == 1);
        if (end.runtime_stop) FUZZ_CHECK(record_at + ar::kSize > areas.size());
      }
    }
  }
  FUZZ_CHECK(m.files.OpenHandleCount() == 0);
  return 0;
}
