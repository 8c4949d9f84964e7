// Finding EzyCom: the start-up checks and LoadEzyConfig with any EZY and TASK values and any
// configuration and constant files. It returns with the records read whole,
// or ends with exit code 1 or runtime stop 100.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ezycom/config.h"
#include "ezycom/records.h"
#include "fuzz_support.h"
#include "inputs.h"
#include "run/startup.h"

using namespace gleaner;
namespace in = fuzz::ezy_input;

namespace {

// The limits apply before the value is narrowed to eight bits, so "251" gives 250 and "256" cannot
// wrap to 0. Text that is no number gives 1, as do "0" and "-3".
std::uint8_t ReferenceTask(std::string_view text) {
  const auto v = fuzz::ReferenceNumber(text);
  return !v || *v <= 0 ? 1 : *v > 250 ? 250 : static_cast<std::uint8_t>(*v);
}

// Only the first N bytes are compared, so a file with more after the record passes. The size test
// has to come first, or std::equal would read past the end of a short file.
template <std::size_t N>
bool HoldsRecord(const std::optional<platform::MemoryFileSystem::Bytes>& file,
                 const std::array<std::uint8_t, N>& record) {
  return file && file->size() >= N && std::equal(record.begin(), record.end(), file->begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitParts(data, size);
  const fuzz::Options options{fuzz::Part(parts, in::kOptions).value_or("")};
  const std::uint32_t flags = options.Get(0, 1, 0);

  fuzz::MemoryPlatform m;
  if ((flags & in::kLowFreeSpace) != 0) m.files.SetFreeSpace(262143);
  m.files.MakeDirectory("C:\\EZY");
  if ((flags & in::kCurrentIsEzy) != 0) m.files.SetCurrentDirectory("C:\\EZY");
  // An absent part falls back to C:\EZY, while an empty part sets an empty value.
  m.process.SetEnvironment("EZY", std::string(fuzz::Part(parts, in::kEzy).value_or("C:\\EZY")));
  std::uint8_t task = 1;
  if (const auto t = fuzz::Part(parts, in::kTask)) {
    m.process.SetEnvironment("TASK", std::string(*t));
    if (!t->empty()) task = ReferenceTask(*t);
  }
  const std::string task_switch(fuzz::Part(parts, in::kTaskSwitch).value_or(""));
  // A non-empty switch wins over TASK even when it is no number: TASK "12" with switch "abc" gives
  // task 1.
  if (!task_switch.empty()) task = ReferenceTask(task_switch);

  const std::string task_config = "C:\\EZY\\CONFIG." + std::to_string(task);
  // The last name has no directory, so the current directory must be set before the files are put.
  // With kCurrentIsEzy it means the same file as the first entry.
  const struct {
    in::Part part;
    std::string name;
  } files[] = {{in::kConfig, "C:\\EZY\\CONFIG.EZY"},
               {in::kConstant, "C:\\EZY\\CONSTANT.EZY"},
               {in::kTaskConfig, task_config},
               {in::kLocalConfig, "CONFIG.EZY"}};
  for (const auto& f : files)
    if (const auto bytes = fuzz::Part(parts, f.part)) FUZZ_CHECK(m.files.PutFile(f.name, fuzz::AsBytes(*bytes)));

  try {
    run::PrepareStartUp(m.platform, "C:\\GLEANER\\GLEANER.EXE");
    const ezycom::EzyConfig config = ezycom::LoadEzyConfig(m.platform, task_switch);
    // Low free space must end the run through ProgramEnd, so a normal return with that flag set
    // fails here.
    FUZZ_CHECK((flags & in::kLowFreeSpace) == 0);
    // The only CONSTANT.EZY there is: found, so the system path names its directory.
    FUZZ_CHECK(config.system_path == "C:\\EZY\\");
    FUZZ_CHECK(config.task == task);
    FUZZ_CHECK(HoldsRecord(m.files.GetFile("C:\\EZY\\CONSTANT.EZY"), config.constant_record));
    // The task's own file, else the current directory's, else the system path's.
    std::optional<platform::MemoryFileSystem::Bytes> chosen = m.files.GetFile(task_config);
    if (!chosen) chosen = m.files.GetFile("CONFIG.EZY");
    if (!chosen) chosen = m.files.GetFile("C:\\EZY\\CONFIG.EZY");
    // With none of the three files present, chosen is empty and this fails: a normal return needs
    // a configuration file.
    FUZZ_CHECK(HoldsRecord(chosen, config.system_record));
    FUZZ_CHECK(config.MsgBasePath().size() <= ezycom::config_record::kMsgBasePathCapacity);
    FUZZ_CHECK(config.EzyVersion().size() <= ezycom::constant_record::kEzyVersionCapacity);
  } catch (const ProgramEnd& end) {
    FUZZ_CHECK(end.runtime_stop ? end.code == 100 : end.code == 1);
  }
  // This holds after a caught ProgramEnd too, so an early end may not leave a file open.
  FUZZ_CHECK(m.files.OpenHandleCount() == 0);
  return 0;
}
