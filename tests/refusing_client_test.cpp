// A base and an output directory on a file server whose client refuses hard
// links, renames that never replace, unnamed temporaries and the removal of
// open files, and reports no size (as some FUSE clients of SMB servers do),
// through tests/shims/refusing_client.cpp: a fresh installation's first run
// makes its register and stores each message whole, a second run stores
// nothing again, the dry run agrees, and no temporary is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.h"
#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

RunOptions ThroughRefusingClient(const Installation& inst, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.env = inst.Env();
  o.env["LD_PRELOAD"] = GLEANER_REFUSING_CLIENT;
  // The sanitizers' runtime would otherwise insist on coming first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  o.cwd = inst.root;
  o.errors_apart = true;
  return o;
}

TEST(RefusingClient, TheFirstRunCommitsByAReservedNameAndNothingIsLeftOrStoredTwice) {
  TempDir dir;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {MessageTo("Sysop", "one\r"), MessageTo("Somebody", "skip\r"), MessageTo("Sysop", "two\r")};
  inst.layout.boards = {net};
  inst.Write();
  fs::create_directories(inst.out_dir());
  const std::string out = inst.root + "/out";
  const std::string no_size = "! The current directory's disk tells no free space: the 256K check is skipped\n";

  RunResult dry = RunGleanerBinary(ThroughRefusingClient(inst, {"--dry-run", out, "1-1536", "Sysop"}));
  ASSERT_EQ(dry.exit_code, 0) << dry.output << dry.errors;
  EXPECT_NE(dry.SummaryLine().find("exported 2"), std::string::npos) << dry.SummaryLine();

  RunResult r = RunGleanerBinary(ThroughRefusingClient(inst, {out, "1-1536", "Sysop"}));
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, no_size);
  EXPECT_NE(r.SummaryLine().find("exported 2"), std::string::npos) << r.SummaryLine();
  // Each stored whole under its number, and nothing else in the directory:
  // no reservation left empty, no temporary.
  ASSERT_EQ(ListDir(inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  auto text_of = [&](const std::string& name) {
    const fixture::Bytes b = fixture::ReadFile(inst.out_file(name));
    return b.size() < 190 ? std::string() : std::string(b.begin() + 190, b.end());
  };
  EXPECT_EQ(text_of("2.MSG"), std::string("AREA:NETMAIL\rone\r", 17));
  EXPECT_EQ(text_of("3.MSG"), std::string("AREA:NETMAIL\rtwo\r", 17));
  for (const auto& e : fs::directory_iterator(inst.system_dir()))
    EXPECT_EQ(e.path().filename().string().find(".gleaner-"), std::string::npos) << e.path();
  EXPECT_EQ(fs::file_size(inst.register_file()), 8u);

  r = RunGleanerBinary(ThroughRefusingClient(inst, {out, "1-1536", "Sysop"}));
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_NE(r.SummaryLine().find("exported 0"), std::string::npos) << r.SummaryLine();
  EXPECT_EQ(ListDir(inst.out_dir()).size(), 2u);
}

// A root run whose files the client will not give another owner: each is
// made all the same, and one line says they stay root's.
TEST(RefusingClient, ARefusedChangeOfOwnerIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "a change of owner is a root run's";
  TempDir dir;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {MessageTo("Sysop", "one\r"), MessageTo("Sysop", "two\r")};
  inst.layout.boards = {net};
  inst.Write();
  fs::create_directories(inst.out_dir());
  ASSERT_EQ(chown(inst.out_dir().c_str(), 4242, 4242), 0);
  RunResult r = RunGleanerBinary(ThroughRefusingClient(inst, {inst.root + "/out", "1-1536", "Sysop"}));
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(ListDir(inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  const std::string line = "! Files made here stay root's, not given the directory's owner: " + inst.out_dir() +
                           ": Operation not permitted (a root run needs fchown, CAP_CHOWN)\n";
  EXPECT_NE(r.errors.find(line), std::string::npos) << r.errors;
  EXPECT_EQ(r.errors.find(line), r.errors.rfind(line)) << r.errors;
}

}  // namespace
}  // namespace gleaner::testing
