// --dry-run: the whole run, listed and numbered as a real run would do it,
// with nothing written; then the real run exports exactly what it listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Every file under `root` with its bytes and mode, every directory with its
// listing: what "nothing written" must leave as it was.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel.ends_with(".out") || rel.ends_with(".err")) continue;  // the runs' own transcripts
    struct stat st {};
    stat(e.path().c_str(), &st);
    std::string what = "mode " + std::to_string(st.st_mode) + "\n";
    if (e.is_directory()) {
      for (const std::string& name : ListDir(e.path().string())) what += name + "\n";
    } else {
      const Bytes b = fixture::ReadFile(e.path().string());
      what.append(b.begin(), b.end());
    }
    s[rel] = what;
  }
  return s;
}

// A run with GLEANER_X_BITS=samba, where the other-execute bit hides a file.
RunResult RunSamba(const ManyMessages& b, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.env = b.inst.Env();
  o.env["GLEANER_X_BITS"] = "samba";
  o.cwd = b.inst.root;
  return RunGleanerBinary(o);
}

TEST(DryRun, ListsWhatTheRealRunThenExportsAndChangesNothing) {
  ManyMessages b(3, 5);
  fs::create_directories(b.inst.out_dir());
  // Already exported: two messages; a foreign 3.MSG, a hidden 5.MSG whose
  // number the writer skips (the other-execute bit, with GLEANER_X_BITS=samba),
  // and a killed run's temporary file.
  fixture::WriteFile(b.inst.register_file(), fixture::EncodeRegister({b.Checksum("1.2"), b.Checksum("2.3")}));
  fixture::WriteFile(b.inst.out_file("3.MSG"), Bytes(200, 'x'));
  fixture::WriteFile(b.inst.out_file("5.MSG"), Bytes(10, 'h'));
  chmod((b.inst.out_file("5.MSG")).c_str(), 0645);
  fixture::WriteFile(b.inst.out_dir() + "/.gleaner-999999-1.tmp", Bytes(7, 't'));

  const auto before = Snapshot(b.inst.root);
  std::vector<std::string> args{"--dry-run"};
  for (const std::string& a : b.Args()) args.push_back(a);
  const RunResult dry = RunSamba(b, args);
  ASSERT_EQ(dry.exit_code, 0) << dry.output;
  EXPECT_EQ(Snapshot(b.inst.root), before);
  EXPECT_NE(dry.SummaryLine().find("exported 13, duplicates 2"), std::string::npos) << dry.SummaryLine();
  EXPECT_TRUE(dry.SummaryLine().ends_with("; dry run, nothing written")) << dry.SummaryLine();

  const RunResult real = RunSamba(b, b.Args());
  ASSERT_EQ(real.exit_code, 0) << real.output;
  // The same screen: the same list, the same DUPE marks, the same last MsgNo.
  EXPECT_EQ(dry.Lines(), real.Lines());
  EXPECT_NE(real.SummaryLine().find("exported 13, duplicates 2"), std::string::npos) << real.SummaryLine();
  EXPECT_EQ(real.SummaryLine().find("dry run"), std::string::npos);
  const ManyMessages::Census c = b.Count();
  std::map<std::string, int> expected = Once({b.IndexedIds(1), b.IndexedIds(2), b.IndexedIds(3)});
  expected.erase("1.2");
  expected.erase("2.3");
  EXPECT_EQ(c.exports, expected);
  // 4, then 6 past the hidden 5, up to 17: the MsgNo both screens ended on.
  EXPECT_TRUE(fs::exists(b.inst.out_file("4.MSG")));
  EXPECT_TRUE(fs::exists(b.inst.out_file("17.MSG")));
  EXPECT_FALSE(fs::exists(b.inst.out_file("18.MSG")));
  bool msgno_17 = false;
  for (const std::string& line : real.Lines()) msgno_17 |= line.ends_with("MsgNo: 17");
  EXPECT_TRUE(msgno_17) << real.output;

  // After the real run a dry run lists every pick as a DUPE.
  const RunResult again = RunSamba(b, args);
  EXPECT_NE(again.SummaryLine().find("exported 0, duplicates 15"), std::string::npos) << again.SummaryLine();
}

TEST(DryRun, AMissingRegisterIsNotCreated) {
  ManyMessages b(1, 3);
  std::vector<std::string> args{"--dry-run"};
  for (const std::string& a : b.Args()) args.push_back(a);
  const auto before = Snapshot(b.inst.root);
  const RunResult dry = b.inst.Run(args);
  ASSERT_EQ(dry.exit_code, 0) << dry.output;
  EXPECT_FALSE(fs::exists(b.inst.register_file()));
  EXPECT_EQ(Snapshot(b.inst.root), before);
  EXPECT_NE(dry.SummaryLine().find("exported 3, duplicates 0"), std::string::npos) << dry.SummaryLine();
}

// What a dry run tells about the base ends it as a real run would end.
TEST(DryRun, EndsAsARealRunWhereTheBaseDecides) {
  ManyMessages b(2, 2);
  ASSERT_EQ(std::remove(b.HeaderFile(2).c_str()), 0);
  std::vector<std::string> args{"--dry-run"};
  for (const std::string& a : b.Args()) args.push_back(a);
  const auto before = Snapshot(b.inst.root);
  const RunResult dry = b.inst.Run(args);
  EXPECT_EQ(dry.exit_code, 2) << dry.output;
  EXPECT_TRUE(dry.Has("Board 2 cannot be opened")) << dry.output;
  EXPECT_EQ(Snapshot(b.inst.root), before);
  EXPECT_EQ(b.inst.Run(b.Args()).exit_code, 2);

  const RunResult both = b.inst.Run({"--dry-run", "--watch", b.inst.out_dir(), "1-1536", "Sysop"});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_TRUE(both.Has("--dry-run and --watch cannot be used together")) << both.output;
}

// An output directory no stored message can be made in ends the dry run
// where the real run's first export ends it, with the same lines and code.
TEST(DryRun, EndsAsARealRunWhereTheOutputDirectoryDecides) {
  struct Case {
    const char* what;
    std::function<void(const ManyMessages&)> spoil;
  };
  const Case cases[] = {
      {"missing", [](const ManyMessages& b) { fs::remove_all(b.inst.out_dir()); }},
      {"a plain file",
       [](const ManyMessages& b) {
         fs::remove_all(b.inst.out_dir());
         fixture::WriteFile(b.inst.out_dir(), Bytes(3, 'f'));
       }},
      {"read-only",
       [](const ManyMessages& b) {
         fs::create_directories(b.inst.out_dir());
         chmod(b.inst.out_dir().c_str(), 0555);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "read-only" && geteuid() == 0) continue;  // root writes there all the same
    ManyMessages b(1, 2);
    c.spoil(b);
    std::vector<std::string> args{"--dry-run"};
    for (const std::string& a : b.Args()) args.push_back(a);
    const RunResult dry = b.inst.Run(args);
    const RunResult real = b.inst.Run(b.Args());
    EXPECT_EQ(real.exit_code, 255) << real.output << real.errors;
    EXPECT_EQ(dry.exit_code, real.exit_code) << dry.output << dry.errors;
    EXPECT_EQ(dry.Lines(), real.Lines());
    EXPECT_EQ(dry.errors, real.errors);
    EXPECT_TRUE(dry.Has("Fehler beim Oeffnen (Schreiben)!") || dry.errors.find("Fehler beim") != std::string::npos)
        << dry.output;
    if (fs::is_directory(b.inst.out_dir())) chmod(b.inst.out_dir().c_str(), 0755);
  }
}

// A dry run reads the register under its lock and lets go at once: a real
// run can take the register while the dry run is still scanning.
TEST(DryRun, HoldsNoLockOnTheRegisterWhileItScans) {
  ManyMessages b(2, 2);
  fixture::WriteFile(b.inst.register_file(), fixture::EncodeRegister({b.Checksum("1.1")}));
  LockHolder board2(b.HeaderFile(2));
  std::vector<std::string> args{"--dry-run"};
  for (const std::string& a : b.Args()) args.push_back(a);
  GleanerProcess dry(b.inst, args, "dry");
  // Board 1 listed, the run waits for board 2 (a log shows the list only at the end).
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(dry.Running()) << dry.Output();

  const int fd = open(b.inst.register_file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0) << "the dry run still holds the register";
  close(fd);
  board2.Release();
  EXPECT_EQ(dry.Wait(), 0) << dry.Output();
}

}  // namespace
}  // namespace gleaner::testing
