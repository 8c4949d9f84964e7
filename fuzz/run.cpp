// A whole run over a fuzzed fast index, area file, one board's files and
// duplicate register, with the command line "C:\OUT\ 1-1536 Sysop". It ends
// with a documented exit code; every *.MSG it leaves is complete; the
// register keeps what it held and gains exactly one entry per stored message.
#include "run/run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ezycom/records.h"
#include "fixture/ezy_fixture.h"
#include "fuzz_support.h"
#include "inputs.h"
#include "support/le.h"

using namespace gleaner;
namespace in = fuzz::run_input;

namespace {

constexpr char kMsgBase[] = "C:\\EZY\\MSGBASE\\";
constexpr char kRegister[] = "C:\\EZY\\GLEANER.DUP";
constexpr char kOutput[] = "C:\\OUT";

bool IsDocumentedExitCode(int code) {
  return code == 0 || code == 1 || code == 2 || code == 255 || fuzz::IsRuntimeStopCode(code);
}

std::uint16_t BoardOfFirstRecord(std::string_view index) {
  const std::uint16_t board = index.size() >= 8 ? le::U16(fuzz::AsBytes(index), ezycom::fast_index::kBoard) : 1;
  return board >= 1 && board <= ezycom::kHighestBoard ? board : 1;
}

std::vector<std::uint32_t> Records(const std::vector<std::uint8_t>& file, std::size_t whole) {
  std::vector<std::uint32_t> records;
  for (std::size_t i = 0; i < whole; ++i) records.push_back(le::U32(file, 4 * i));
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitParts(data, size);
  fuzz::MemoryPlatform m;
  m.files.SetCapacity(4u << 20);
  m.process.SetParameters({"C:\\GLEANER\\GLEANER.EXE", "C:\\OUT\\", "1-1536", "Sysop"});
  m.process.SetEnvironment("EZY", "C:\\EZY");
  FUZZ_CHECK(m.files.PutFile("C:\\EZY\\CONFIG.EZY", fixture::EncodeConfigRecord(kMsgBase)));
  FUZZ_CHECK(m.files.PutFile("C:\\EZY\\CONSTANT.EZY", fixture::EncodeConstantRecord("1.48b0", ezycom::kHighestBoard)));
  FUZZ_CHECK(m.files.MakeDirectory(kOutput));

  const std::uint16_t board = BoardOfFirstRecord(fuzz::Part(parts, in::kFastIndex).value_or(""));
  if (const auto index = fuzz::Part(parts, in::kFastIndex))
    FUZZ_CHECK(m.files.PutFile(std::string(kMsgBase) + "MSGFAST.BBS", *index));
  if (const auto areas = fuzz::Part(parts, in::kAreas)) {
    // The board's own record comes from the input; those before it are empty.
    std::string file(static_cast<std::size_t>(board - 1) * ezycom::area_record::kSize, '\0');
    file += *areas;
    FUZZ_CHECK(m.files.PutFile("C:\\EZY\\MESSAGES.EZY", file));
  }
  if (const auto h = fuzz::Part(parts, in::kHeaders))
    FUZZ_CHECK(m.files.PutFile(kMsgBase + fixture::BoardFileRelative(board, 'H'), *h));
  if (const auto t = fuzz::Part(parts, in::kTexts))
    FUZZ_CHECK(m.files.PutFile(kMsgBase + fixture::BoardFileRelative(board, 'T'), *t));
  std::vector<std::uint8_t> register_before;
  if (const auto r = fuzz::Part(parts, in::kRegister)) {
    FUZZ_CHECK(m.files.PutFile(kRegister, *r));
    register_before = *m.files.GetFile(kRegister);
  }

  const int code = run::RunGleaner(m.platform);
  FUZZ_CHECK(IsDocumentedExitCode(code));
  FUZZ_CHECK(m.files.OpenHandleCount() == 0);

  // Every stored message is whole, and no temporary file is left.
  std::size_t stored = 0;
  for (const std::string& name : m.files.Entries(kOutput)) {
    FUZZ_CHECK(name.front() != '.');
    const auto file = m.files.GetFile(std::string(kOutput) + "\\" + name);
    FUZZ_CHECK(file && file->size() >= 190);
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(file->data()) + 190,
                                std::min<std::size_t>(5, file->size() - 190)) == "AREA:");
    ++stored;
  }

  // The register is never shortened and loses no entry; what it gains is
  // new to it, once each: one entry per stored message.
  const auto register_after = m.files.GetFile(kRegister);
  if (register_after) {
    FUZZ_CHECK(register_after->size() >= register_before.size());
    const std::size_t kept = register_before.size() / 4;
    const std::vector<std::uint32_t> old_entries = Records(register_before, kept);
    const std::vector<std::uint32_t> all = Records(*register_after, register_after->size() / 4);
    FUZZ_CHECK(std::equal(old_entries.begin(), old_entries.end(), all.begin()));
    const std::set<std::uint32_t> old_set(old_entries.begin(), old_entries.end());
    std::set<std::uint32_t> added;
    for (std::size_t i = kept; i < all.size(); ++i) {
      FUZZ_CHECK(old_set.count(all[i]) == 0);
      FUZZ_CHECK(added.insert(all[i]).second);
    }
    // A full disk may keep the register from taking this run's entries.
    if (code != 101) FUZZ_CHECK(added.size() == stored);
  } else {
    FUZZ_CHECK(stored == 0);
  }
  return 0;
}
