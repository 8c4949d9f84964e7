// Every file operation of a run that exports, failed in turn, one fault per
// run: whatever fails, the run ends with a documented exit code and a line
// that says why, each stored message is whole or absent, the register never
// holds a checksum twice nor one of a message that was not written, and the
// clean run that follows brings every message out exactly once. The one
// exception is the documented cost of a register that cannot be saved: that
// run's messages are not registered, and the next run exports them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "sweep_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using fixture::Bytes;
using fixture::Message;
using fixture::MessageSpec;
using platform::FileOp;

constexpr const char* kHostFile = "1.MSG";  // left in the output path by the host, never to be touched
constexpr const char* kSeenBefore = "Seen before";
// What a run may change below the installation's root.
const std::vector<std::string> kChangeable = {"out", "ezy/GLEANER.DUP"};

// A message the run is to export: where it lies and what marks its file.
struct NewMessage {
  std::uint16_t board, number;
  std::string subject;  // unique, so the stored file tells which message it is
  std::uint32_t checksum = 0;
};

// Boards of three kinds with new messages for both search names, a message
// an earlier run exported (its checksum in the register, unless the run
// starts without a register file), a received one and one for somebody
// else. The host's control file names the output path, the boards and the
// names, as in a run the host starts.
class SweepBase {
 public:
  explicit SweepBase(bool with_register) : with_register_(with_register) {
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    net.messages = {Message("Sysop", "Anke Duerr", "Hello", "Hi\rthere\r"),
                    Message("Sysop", "Bert", kSeenBefore, "old\r"),
                    Message("Someone Else", "Anke Duerr", "Not ours", "x\r")};
    fixture::BoardSpec local{7, 0, "Local chat", "", {}};
    local.messages = {Message("SYSOP", "Carl", "Got it", "read\r")};
    local.messages[0].attr = 0x10;  // received
    fixture::BoardSpec echo{120, 2, "German Fido", "FIDO.GER", {}};
    echo.messages = {Message("John Doe", "Dora", "Echo", "echo text\r")};
    inst.layout.boards = {net, local, echo};
    inst.Write();
    fixture::ControlFileSpec control;
    control.output_path = "E:\\OUT";
    control.board_list = "1-1536";
    control.names[0] = "Sysop";
    control.names[1] = "John Doe";
    control.addresses = {{2, 240, 1, 0}};
    control.zone_net = {{2, 0xFFFF, 0}, {0, 0, 0}};
    fixture::WriteFile(inst.root + "/SETUP.VX", fixture::EncodeControlFile(control));

    news_ = {{1, 1, "Hello"}, {120, 1, "Echo"}};
    const std::uint32_t seen = sweep::ChecksumOnDisk(inst, 1, 2);
    if (with_register_) {
      // One entry of a message long gone, one of the message seen before.
      initial_register_ = {0xDEADBEEF, seen};
    } else {
      news_.insert(news_.begin() + 1, NewMessage{1, 2, kSeenBefore});
    }
    for (NewMessage& m : news_) m.checksum = sweep::ChecksumOnDisk(inst, m.board, m.number);
    base_files_ = sweep::Snapshot(inst.root, kChangeable);
  }

  // The control file says it all.
  std::vector<std::string> Args() const { return {}; }
  const std::vector<NewMessage>& News() const { return news_; }

  // The state before a run: the host's file alone in the output path and
  // the register as the earlier runs left it.
  void Reset() const {
    // Whatever a run left beside EzyCom's files goes, and what it changed
    // there is put back.
    for (const auto& [name, content] : sweep::Snapshot(inst.root, kChangeable)) {
      const auto it =
          std::find_if(base_files_.begin(), base_files_.end(), [&name](const auto& f) { return f.first == name; });
      if (it == base_files_.end()) fs::remove(inst.root + "/" + name);
      else if (it->second != content) fixture::WriteFile(inst.root + "/" + name, it->second);
    }
    fs::remove_all(inst.out_dir());
    fs::create_directories(inst.out_dir());
    fixture::WriteFile(inst.out_file(kHostFile), HostFile());
    if (with_register_) {
      fixture::WriteFile(inst.register_file(), fixture::EncodeRegister(initial_register_));
    } else {
      fs::remove(inst.register_file());
    }
  }

  // Takes the clean run's stored messages as the only right contents.
  void TakeReference() {
    reference_.clear();
    for (const std::string& name : ListDir(inst.out_dir())) {
      if (name == kHostFile) continue;
      const Bytes content = fixture::ReadFile(inst.out_file(name));
      reference_[content] = SubjectOf(content);
    }
  }
  std::size_t ReferenceCount() const { return reference_.size(); }

  // What a run left: the output path, the register, and whatever lies
  // beside EzyCom's and the host's files.
  std::string State() const {
    std::string s;
    for (const std::string& name : ListDir(inst.out_dir())) {
      const Bytes content = fixture::ReadFile(inst.out_file(name));
      s += name + '\0' + std::string(content.begin(), content.end()) + '\0';
    }
    if (fs::exists(inst.register_file())) {
      const Bytes reg = fixture::ReadFile(inst.register_file());
      s += "GLEANER.DUP" + std::string(1, '\0') + std::string(reg.begin(), reg.end());
    }
    for (const auto& [name, content] : sweep::Snapshot(inst.root, kChangeable))
      s += name + '\0' + std::string(content.begin(), content.end()) + '\0';
    return s;
  }

  // What the documented cost of a register that cannot be saved lets pass:
  // the run's messages out but not registered, and so out twice after the
  // next run.
  struct Allowance {
    std::set<std::string> unregistered;
    std::set<std::string> twice;
  };

  // The subjects of the new messages that are out but not registered.
  std::set<std::string> OutButUnregistered() const {
    const Census c = Count();
    std::set<std::string> subjects;
    for (const NewMessage& m : news_)
      if (c.copies.count(m.subject) && !c.times.count(m.checksum)) subjects.insert(m.subject);
    return subjects;
  }

  // What breaks the promises of the output path and the register. After the
  // clean run that follows a faulty one, every new message must be out.
  std::vector<std::string> Violations(bool every_message_out, const Allowance& allowed = {}) const {
    Census c = Count();
    std::vector<std::string> v = std::move(c.problems);
    const auto& copies = c.copies;
    const auto& times = c.times;
    std::set<std::uint32_t> known(initial_register_.begin(), initial_register_.end());
    for (const NewMessage& m : news_) {
      known.insert(m.checksum);
      const int out = copies.count(m.subject) ? copies.at(m.subject) : 0;
      const bool registered = times.count(m.checksum) != 0;
      if (out > (allowed.twice.count(m.subject) ? 2 : 1))
        v.push_back("\"" + m.subject + "\" exported " + std::to_string(out) + " times");
      if (out == 0 && every_message_out) v.push_back("\"" + m.subject + "\" was never exported");
      if (out == 0 && registered) v.push_back("\"" + m.subject + "\" is registered but was not written");
      if (out > 0 && !registered && !allowed.unregistered.count(m.subject))
        v.push_back("\"" + m.subject + "\" was written but not registered");
    }
    for (const auto& [checksum, n] : times)
      if (!known.count(checksum))
        v.push_back("the register holds " + Hex(checksum) + ", a checksum of no exported message");
    if (every_message_out && !with_register_ && !fs::exists(inst.register_file())) v.push_back("there is no register");
    return v;
  }

  TempDir dir;
  Installation inst{dir};

 private:
  // The output path by message, the register by checksum, and what is wrong
  // with either or with the files beside them.
  struct Census {
    std::map<std::string, int> copies;   // subject -> stored files
    std::map<std::uint32_t, int> times;  // checksum -> register entries
    std::vector<std::string> problems;
  };

  Census Count() const {
    Census c;
    std::vector<std::string>& v = c.problems;
    for (const std::string& name : ListDir(inst.out_dir())) {
      const Bytes content = fixture::ReadFile(inst.out_file(name));
      if (name == kHostFile) {
        if (content != HostFile()) v.push_back("the host's " + name + " was changed");
      } else if (name[0] == '.') {
        v.push_back("temporary file left: " + name);
      } else if (!sweep::IsStoredMessageName(name)) {
        v.push_back("foreign file in the output path: " + name);
      } else if (auto it = reference_.find(content); it == reference_.end()) {
        if (SubjectOf(content) == kSeenBefore && with_register_)
          v.push_back("\"" + std::string(kSeenBefore) + "\", exported by an earlier run, came out again as " + name);
        else
          v.push_back(name + " is no whole export (" + std::to_string(content.size()) + " bytes, subject \"" +
                      SubjectOf(content) + "\")");
      } else {
        ++c.copies[it->second];
      }
    }
    if (!fs::exists(inst.out_file(kHostFile))) v.push_back(std::string("the host's ") + kHostFile + " is gone");

    const bool have_register = fs::exists(inst.register_file());
    const Bytes reg = have_register ? fixture::ReadFile(inst.register_file()) : Bytes{};
    if (!have_register && with_register_) v.push_back("the register file is gone");
    if (reg.size() % 4 != 0)
      v.push_back("the register ends in a piece of a record (" + std::to_string(reg.size()) + " bytes)");
    const std::vector<std::uint32_t> entries = fixture::RegisterEntries(reg);
    for (std::uint32_t e : entries) ++c.times[e];
    for (const auto& [checksum, n] : c.times)
      if (n > 1) v.push_back("checksum " + Hex(checksum) + " registered " + std::to_string(n) + " times");
    if (entries.size() < initial_register_.size() ||
        !std::equal(initial_register_.begin(), initial_register_.end(), entries.begin()))
      v.push_back("the register lost or changed an entry it held before the run");

    // EzyCom's files, the control file, and nothing beside them.
    const auto now = sweep::Snapshot(inst.root, kChangeable);
    for (const auto& file : now)
      if (std::find(base_files_.begin(), base_files_.end(), file) == base_files_.end())
        v.push_back("a file appeared or changed beside EzyCom's: " + file.first);
    for (const auto& file : base_files_)
      if (std::none_of(now.begin(), now.end(), [&file](const auto& f) { return f.first == file.first; }))
        v.push_back("a file of EzyCom or the host is gone: " + file.first);
    return c;
  }

  static Bytes HostFile() { return {'h', 'o', 's', 't'}; }
  static std::string Hex(std::uint32_t c) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", c);
    return b;
  }
  // The subject field of a stored message (offset 72, 72 bytes, zero-filled).
  static std::string SubjectOf(const Bytes& content) {
    std::string s;
    for (std::size_t i = 72; i < 144 && i < content.size() && content[i] != 0; ++i)
      s.push_back(static_cast<char>(content[i]));
    return s;
  }

  bool with_register_;
  std::vector<std::uint32_t> initial_register_;
  std::vector<NewMessage> news_;
  std::map<Bytes, std::string> reference_;  // stored file -> subject
  std::vector<std::pair<std::string, Bytes>> base_files_;
};

// The ways a call fails: the DOS errors a run meets, for every operation,
// plus those that belong to one operation only. An erase that answers
// "file not found" is not among them: that answer means the file is gone,
// and a fault that leaves it there is none a file system makes.
struct FaultKind {
  int error;
  std::optional<std::size_t> transfer;  // bytes passed through before the failure
  std::string Label() const {
    std::string l = error == dos::kAccessRefused ? "5 (refused)" : std::to_string(error);
    if (transfer) l += " after " + std::to_string(*transfer) + " bytes";
    return l;
  }
};

std::vector<FaultKind> KindsFor(FileOp op) {
  // Calls whose failure is no DOS code fail in one way only: the stale
  // temporaries stay, or there is no watch.
  if (op == FileOp::kRemoveStaleTemporaries || op == FileOp::kWatchNames) return {{dos::kOk, std::nullopt}};
  std::vector<FaultKind> kinds;
  for (int e : {dos::kFileNotFound, dos::kPathNotFound, dos::kAccessDenied, dos::kWriteFault, dos::kReadFault,
                dos::kReadPastEnd, dos::kDiskFull})
    if (!(op == FileOp::kErase && e == dos::kFileNotFound)) kinds.push_back({e, std::nullopt});
  switch (op) {
    case FileOp::kOpen:
      // Code 5 from the permissions, which no wait cures, beside the lock conflict.
      kinds.push_back({dos::kAccessRefused, std::nullopt});
      break;
    case FileOp::kFind:
      kinds.push_back({dos::kNoMoreFiles, std::nullopt});  // the search found nothing
      break;
    case FileOp::kLinkNew:
      kinds.push_back({dos::kFileExists, std::nullopt});  // the name appeared after the numbering
      break;
    case FileOp::kRead:
      kinds.push_back({dos::kReadFault, 4});  // part of a record, then the failure
      break;
    case FileOp::kWrite:
      kinds.push_back({dos::kDiskFull, 4});
      kinds.push_back({dos::kOk, 4});  // back short without saying why
      break;
    default: break;
  }
  return kinds;
}

// What is wrong with how a faulty run ended: its code must be one the
// README lists, and the screen must say why the run stopped.
std::optional<std::string> EndProblem(int code, const FaultKind& fault, const std::vector<std::string>& lines) {
  const std::string stop = "Runtime error " + std::to_string(code) + " at ";
  const bool stop_line = sweep::HasLineStartingWith(lines, stop);
  switch (code) {
    case 0:
      if (stop_line) return "exit code 0 after a runtime error line";
      return std::nullopt;
    case 1:
      // A refusal: a "■ " line, or the help screen with its reason (a
      // control file that cannot be found is taken as none).
      if (!sweep::HasLineStartingWith(lines, "\xFE ") && !sweep::HasLineStartingWith(lines, "CALL me with"))
        return "exit code 1 without a \"\xFE \" line or the help screen";
      return std::nullopt;
    case 2: return std::nullopt;  // a board that cannot be opened: the code says it
    case 255:
      if (!sweep::HasLineStartingWith(lines, "Fehler beim ")) return "exit code 255 without the writer's line";
      return std::nullopt;
    default: break;
  }
  // A runtime stop carries the failed call's code, or the one the program
  // made of a short transfer.
  const std::set<int> allowed = {dos::Code(fault.error), dos::kReadPastEnd, dos::kDiskFull, dos::kFileNotOpen};
  if (!allowed.count(code)) return "exit code " + std::to_string(code) + " is no documented end of this fault";
  if (!stop_line) return "exit code " + std::to_string(code) + " without \"" + stop + "...\"";
  return std::nullopt;
}

// Where in the run a call falls: the register's load (from its first call
// up to the opening of the fast index), its save (behind the fast index's
// last call), or the rest (start-up, the scan, the stored messages).
enum class Phase { kRun, kRegisterLoad, kRegisterSave };

bool Names(const sweep::Call& call, const char* file) {
  std::string name = call.file;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.find(file) != std::string::npos;
}

// The phase of every call of the clean run, per operation in call order.
std::map<FileOp, std::vector<Phase>> Phases(const std::vector<sweep::Call>& calls) {
  std::size_t load = calls.size(), scan = calls.size(), save = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (load == calls.size() && Names(calls[i], "GLEANER.DUP")) load = i;
    if (Names(calls[i], "MSGFAST.BBS")) {
      if (scan == calls.size()) scan = i;
      save = i + 1;
    }
  }
  std::map<FileOp, std::vector<Phase>> phases;
  for (std::size_t i = 0; i < calls.size(); ++i)
    phases[calls[i].op].push_back(i >= save               ? Phase::kRegisterSave
                                  : i >= load && i < scan ? Phase::kRegisterLoad
                                                          : Phase::kRun);
  return phases;
}

struct SweepCase {
  bool with_register;
  Phase phase;
};

std::string Name(const SweepCase& c) {
  const char* phase = c.phase == Phase::kRun            ? "Run"
                      : c.phase == Phase::kRegisterLoad ? "RegisterLoad"
                                                        : "RegisterSave";
  return std::string(c.with_register ? "RegisterPresent" : "NoRegisterYet") + "_" + phase;
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << Name(c); }

struct SweepTotals {
  std::uint64_t points = 0;
  std::uint64_t broken = 0;
};

SweepTotals& Totals() {
  static SweepTotals totals;
  return totals;
}

class EachFileCall : public ::testing::TestWithParam<SweepCase> {
 protected:
  static void TearDownTestSuite() {
    std::printf("[ FaultSweep ] %llu fault points exercised in all, %llu broke an invariant\n",
                static_cast<unsigned long long>(Totals().points), static_cast<unsigned long long>(Totals().broken));
  }
};

TEST_P(EachFileCall, FailsInTurn) {
  const SweepCase param = GetParam();
  SweepBase base(param.with_register);

  // The clean run: what every later run is held to, and the calls to fail.
  base.Reset();
  std::map<FileOp, std::vector<Phase>> phases;
  {
    TestPlatform clean(base.inst, base.Args(), CallLog::kOn);
    ASSERT_EQ(clean.Run(), 0);
    phases = Phases(clean.log->Log());
    for (FileOp op : platform::kAllFileOps)
      ASSERT_EQ(phases[op].size(), clean.files.Calls(op)) << platform::FileOpName(op);
  }
  base.TakeReference();
  ASSERT_EQ(base.ReferenceCount(), base.News().size());
  ASSERT_TRUE(base.Violations(true).empty()) << base.Violations(true).front();

  // The clean run after a faulty one depends only on the files the faulty
  // run left, so it runs once for each state left.
  std::map<std::string, std::vector<std::string>> after_state;
  std::uint64_t points = 0, broken = 0, clean_runs = 0;
  std::map<int, std::uint64_t> ends;  // exit code -> faulty runs that ended so
  constexpr std::uint64_t kReported = 30;
  for (FileOp op : platform::kAllFileOps) {
    for (const FaultKind& kind : KindsFor(op)) {
      for (std::uint64_t n = 1; n <= phases[op].size(); ++n) {
        if (phases[op][n - 1] != param.phase) continue;
        base.Reset();
        std::vector<std::string> problems;
        SweepBase::Allowance allowed;
        {
          TestPlatform run(base.inst, base.Args());
          run.files.Inject({op, n, kind.error, false, kind.transfer});
          const int code = run.Run();
          ++ends[code];
          // The calls before the nth are those of the clean run, so the fault hits.
          ASSERT_EQ(run.files.Failures(), 1u);
          if (auto p = EndProblem(code, kind, run.Lines())) problems.push_back(*p);
          // A register that cannot be saved ends the run with an error, never
          // with 0; that run's messages are then not registered, and the next
          // run exports them again (the README says so).
          if (param.phase == Phase::kRegisterSave && code != 0)
            for (const NewMessage& m : base.News()) allowed.unregistered.insert(m.subject);
        }
        for (std::string& p : base.Violations(false, allowed)) problems.push_back("after it: " + p);
        const std::string state = base.State();
        auto it = after_state.find(state);
        if (it == after_state.end()) {
          ++clean_runs;
          std::vector<std::string> next_problems;
          SweepBase::Allowance again;
          if (param.phase == Phase::kRegisterSave) again.twice = base.OutButUnregistered();
          TestPlatform next(base.inst, base.Args());
          if (const int code = next.Run(); code != 0)
            next_problems.push_back("the clean run after it ended with " + std::to_string(code));
          for (std::string& p : base.Violations(true, again)) next_problems.push_back("after the clean run: " + p);
          it = after_state.emplace(state, std::move(next_problems)).first;
        }
        problems.insert(problems.end(), it->second.begin(), it->second.end());
        ++points;
        if (problems.empty()) continue;
        if (++broken <= kReported) {
          std::string text =
              std::string(platform::FileOpName(op)) + " #" + std::to_string(n) + " fails with " + kind.Label() + ":";
          for (const std::string& p : problems) text += "\n  " + p;
          ADD_FAILURE() << text;
        }
      }
    }
  }
  Totals().points += points;
  Totals().broken += broken;
  std::string by_code;
  for (const auto& [code, n] : ends) by_code += " " + std::to_string(code) + ":" + std::to_string(n);
  std::printf(
      "[ FaultSweep ] %s: %llu fault points exercised (%llu clean runs after them), %llu broke an invariant;"
      " exit codes%s\n",
      Name(param).c_str(), static_cast<unsigned long long>(points), static_cast<unsigned long long>(clean_runs),
      static_cast<unsigned long long>(broken), by_code.c_str());
  EXPECT_GT(points, 0u);
  EXPECT_EQ(broken, 0u);
}

// A commit whose flush of the output directory fails takes its stored
// messages back: their files go, the register keeps none of their
// checksums, the run stops with the runtime error of the flush, and the
// next run exports each of them once.
TEST(FailedCommit, TakesItsStoredMessagesBack) {
  SweepBase base(true);
  base.Reset();
  std::uint64_t flush = 0;  // the first flush of the output directory, among the directory flushes
  {
    TestPlatform clean(base.inst, base.Args(), CallLog::kOn);
    ASSERT_EQ(clean.Run(), 0);
    std::uint64_t n = 0;
    for (const sweep::Call& call : clean.log->Log()) {
      if (call.op != FileOp::kSyncDirectory) continue;
      ++n;
      if (Names(call, "\\OUT")) {
        flush = n;
        break;
      }
    }
  }
  ASSERT_GT(flush, 0u) << "the clean run never flushed the output directory";
  base.TakeReference();
  base.Reset();

  TestPlatform run(base.inst, base.Args());
  run.files.Inject(platform::Failing(FileOp::kSyncDirectory, flush, dos::kWriteFault));
  EXPECT_EQ(run.Run(), dos::kWriteFault);
  const std::vector<std::string> lines = run.Lines();
  EXPECT_TRUE(sweep::HasLineStartingWith(lines, "Runtime error 29 at "));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("\xFE ", 0) == 0 && l.find("stored message(s) taken back") != std::string::npos;
  }));

  // The commit's messages were written, and each of them is gone again.
  std::vector<std::string> stored;
  for (const std::string& name : run.files.NamesOf(FileOp::kLinkNew, true))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".MSG") == 0) stored.push_back(name);
  ASSERT_FALSE(stored.empty()) << "no stored message was written before the flush";
  const std::vector<std::string> erased = run.files.NamesOf(FileOp::kErase, true);
  for (const std::string& name : stored)
    EXPECT_NE(std::find(erased.begin(), erased.end(), name), erased.end()) << name << " was not taken back";
  EXPECT_EQ(ListDir(base.inst.out_dir()), std::vector<std::string>{kHostFile});
  const std::vector<std::uint32_t> entries = fixture::RegisterEntries(fixture::ReadFile(base.inst.register_file()));
  for (const NewMessage& m : base.News())
    EXPECT_EQ(std::count(entries.begin(), entries.end(), m.checksum), 0) << "\"" << m.subject << "\" stays registered";
  for (const std::string& p : base.Violations(false)) ADD_FAILURE() << p;

  TestPlatform next(base.inst, base.Args());
  EXPECT_EQ(next.Run(), 0);
  for (const std::string& p : base.Violations(true)) ADD_FAILURE() << "after the clean run: " << p;
}

// The rest of a run is swept once, with a register that holds entries: a
// run that starts without one differs only in how the register comes to be.
INSTANTIATE_TEST_SUITE_P(FaultSweep, EachFileCall,
                         ::testing::Values(SweepCase{true, Phase::kRun}, SweepCase{true, Phase::kRegisterLoad},
                                           SweepCase{true, Phase::kRegisterSave},
                                           SweepCase{false, Phase::kRegisterLoad},
                                           SweepCase{false, Phase::kRegisterSave}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return Name(info.param); });

}  // namespace
}  // namespace gleaner::testing
