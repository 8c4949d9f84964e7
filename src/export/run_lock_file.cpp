#include "export/run_lock_file.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "ezycom/shared_open.h"
#include "platform/dos_file.h"

namespace gleaner::exporting {

namespace dos = platform::dos;

namespace {

constexpr std::string_view kFileName = "GLEANER.RUN";
constexpr std::size_t kMaxText = 1024;

// "host=...\nboot=...\npid=...\nstarted=...\n"
std::string Text(const platform::Process::RunIdentity& id) {
  return "host=" + id.host + "\nboot=" + id.boot + "\npid=" + std::to_string(id.pid) +
         "\nstarted=" + std::to_string(id.started) + "\n";
}

platform::Process::RunIdentity Parse(std::string_view text) {
  platform::Process::RunIdentity id;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (key == "host") id.host = value;
    else if (key == "boot") id.boot = value;
    else if (key == "pid") id.pid = std::strtoll(value.c_str(), nullptr, 10);
    else if (key == "started") id.started = std::strtoll(value.c_str(), nullptr, 10);
  }
  return id;
}

// The lock file's text, as another run wrote it; empty when it cannot be
// read (gone meanwhile, or still being written).
std::string ReadText(platform::FileSystem& fs, const std::string& name) {
  platform::Handle h = platform::kNoHandle;
  if (fs.Open(name, platform::open_mode::kReadDenyNone, h) != dos::kOk) return {};
  std::string text(kMaxText, '\0');
  std::size_t done = 0;
  if (fs.Read(h, text.data(), text.size(), done) != dos::kOk) done = 0;
  fs.Close(h);
  text.resize(done);
  return text;
}

}  // namespace

std::string FuseMountLine(const std::string& dir) {
  // One list row: a long directory is shown by its end.
  constexpr std::string_view kWhy = " is on FUSE: other machines' locks miss it (not so with CIFS/NFS)";
  const std::size_t room = static_cast<std::size_t>(platform::kColumns - 1) - 2 - kWhy.size();
  const std::string shown = dir.size() <= room ? dir : "..." + dir.substr(dir.size() - (room - 3));
  return "! " + shown + std::string(kWhy);
}

std::string RunLockFile::NameFor(const std::string& register_name) {
  const std::size_t cut = register_name.find_last_of("\\/:");
  return (cut == std::string::npos ? std::string() : register_name.substr(0, cut + 1)) + std::string(kFileName);
}

bool RunLockFile::Take(platform::Platform& p, const std::string& register_name) {
  Release();
  const std::string name = NameFor(register_name);
  const std::string dir = name.substr(0, name.size() - kFileName.size());
  if (!p.files.LocksMayStayHere(dir.empty() ? "." : dir)) return true;
  const platform::Process::RunIdentity me = p.process.Identity();
  std::string holder;  // who holds it, for the wait line
  // 0 once made; kAccessDenied while another run holds it; any other code
  // when no lock file can be had here at all.
  auto attempt = [&]() -> int {
    // A lock file removed as left behind is followed by one more try at once.
    for (int tries = 0;; ++tries) {
      platform::Handle h = platform::kNoHandle;
      const int rc = dos::Code(p.files.CreateNew(name, h));
      if (rc == dos::kOk) {
        const std::string text = Text(me);
        std::size_t done = 0;
        const int wrote = p.files.Write(h, text.data(), text.size(), done);
        const int synced = wrote == dos::kOk ? p.files.Sync(h) : wrote;
        p.files.Close(h);
        if (wrote != dos::kOk || done != text.size() || synced != dos::kOk) {
          p.files.EraseExact(name);
          return dos::kWriteFault;
        }
        return dos::kOk;
      }
      if (rc != dos::kFileExists) return rc;
      const std::string text = ReadText(p.files, name);
      const platform::Process::RunIdentity other = Parse(text);
      // Left behind by a run of this very boot that is gone: it goes. One of
      // another host, or of an earlier boot of this one whose name the host
      // shares, is waited for; only the sysop can tell that a machine died.
      if (tries == 0 && !text.empty() && other.host == me.host && other.boot == me.boot &&
          !p.process.StillRuns(other.pid, other.started)) {
        p.files.EraseExact(name);
        continue;
      }
      holder = other.host.empty() ? std::string("another run")
                                  : "run on " + other.host + ", pid " + std::to_string(other.pid);
      return dos::kAccessDenied;
    }
  };
  int rc = attempt();
  if (rc == dos::kAccessDenied) {
    bool given_up = false;
    rc = ezycom::WaitOut(p, name, dos::kAccessDenied, ezycom::OnTermination::kEndRun, attempt, given_up,
                         ": " + holder + " (ESC gives up)");
    if (given_up) return false;
  }
  if (rc != dos::kOk) return true;  // no lock file here: the register's open tells why
  fs_ = &p.files;
  name_ = name;
  return true;
}

void RunLockFile::Release() {
  if (fs_ == nullptr) return;
  fs_->EraseExact(name_);
  fs_ = nullptr;
  name_.clear();
}

}  // namespace gleaner::exporting
