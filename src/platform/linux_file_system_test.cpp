#include "platform/linux_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/dos_path.h"
#include "platform/linux_calls.h"

namespace gleaner::platform {
namespace {

using testing::TempDir;

// Restores the process's current directory when it goes.
class CwdGuard {
 public:
  CwdGuard() : saved_(std::filesystem::current_path()) {}
  ~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

bool HostExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> HostEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "/tmp/gleaner-fs-aB3" -> "C:\TMP\GLEANER-FS-AB3": the DOS view of a host
// path with C: = "/".
std::string DosViewOnC(const std::string& host) {
  std::string out = "C:";
  for (char c : host) out.push_back(c == '/' ? '\\' : c);
  return dos_path::UpperAscii(out);
}

// Opens, reads everything, closes; the DOS result of the open.
int OpenAndRead(FileSystem& fs, std::string_view name, std::string& content) {
  content.clear();
  Handle h = kNoHandle;
  int rc = fs.Open(name, open_mode::kReadDenyNone, h);
  if (rc != dos::kOk) return rc;
  char buf[256];
  std::size_t done = 0;
  do {
    rc = fs.Read(h, buf, sizeof buf, done);
    content.append(buf, done);
  } while (rc == dos::kOk && done == sizeof buf);
  fs.Close(h);
  return rc;
}

class LinuxFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()) << "mkdtemp failed"; }

  TempDir tmp_;
  // C: is the host root; X: is the temporary directory, to keep names short.
  LinuxFileSystem fs_{DriveMap{{'C', "/"}, {'X', tmp_.path()}}};
};

// A name on a mapped drive resolves as the contract of every file system
// says; here, the same file through plain C: and as a Linux path.
TEST_F(LinuxFileSystemTest, FileFoundInAnyCaseOnPlainC) {
  WriteFile(tmp_ / "config.ezy", "ezycom");
  std::string content;

  const std::string on_c = DosViewOnC(tmp_.path()) + "\\CONFIG.EZY";
  EXPECT_EQ(OpenAndRead(fs_, on_c, content), dos::kOk) << on_c;
  EXPECT_EQ(content, "ezycom");
  // A Linux path typed as such is the same as its C: form.
  EXPECT_EQ(OpenAndRead(fs_, tmp_ / "CONFIG.EZY", content), dos::kOk);
  EXPECT_EQ(content, "ezycom");
}

TEST_F(LinuxFileSystemTest, IsNamedByTellsWhetherTheNameStillLeadsToTheFileHeld) {
  WriteFile(tmp_ / "gleaner.dup", "old");
  Handle h = kNoHandle;
  ASSERT_EQ(fs_.Open("X:\\GLEANER.DUP", open_mode::kReadWriteDenyAll, h), dos::kOk);
  bool same = false;
  EXPECT_EQ(fs_.IsNamedBy(h, "X:\\Gleaner.Dup", same), dos::kOk);
  EXPECT_TRUE(same);
  // Another file renamed over the name, as a backup restore does.
  WriteFile(tmp_ / "copy", "old");
  ASSERT_EQ(std::rename((tmp_ / "copy").c_str(), (tmp_ / "gleaner.dup").c_str()), 0);
  EXPECT_EQ(fs_.IsNamedBy(h, "X:\\GLEANER.DUP", same), dos::kOk);
  EXPECT_FALSE(same);
  // Removed: no file at the name, and no error either; nor a directory gone.
  ASSERT_EQ(unlink((tmp_ / "gleaner.dup").c_str()), 0);
  same = true;
  EXPECT_EQ(fs_.IsNamedBy(h, "X:\\GLEANER.DUP", same), dos::kOk);
  EXPECT_FALSE(same);
  same = true;
  EXPECT_EQ(fs_.IsNamedBy(h, "X:\\GONE\\GLEANER.DUP", same), dos::kOk);
  EXPECT_FALSE(same);
  EXPECT_EQ(fs_.Close(h), dos::kOk);
  EXPECT_EQ(fs_.IsNamedBy(h, "X:\\GLEANER.DUP", same), dos::kInvalidHandle);
}

TEST_F(LinuxFileSystemTest, MappedDriveWhoseDirectoryIsMissingIs3) {
  LinuxFileSystem fs(DriveMap{{'D', tmp_ / "absent"}});
  Handle h = kNoHandle;
  EXPECT_EQ(fs.Open("D:\\CONFIG.EZY", open_mode::kReadDenyNone, h), dos::kPathNotFound);
}

TEST(LinuxFileSystemDrives, FromEnvironment) {
  std::string d = "GLEANER_DRIVE_D=/srv/dos/d";
  std::string d_again = "GLEANER_DRIVE_D=/ignored";  // the first entry wins, as with getenv
  std::string e = "GLEANER_DRIVE_E=";                // empty: no drive
  std::string other = "PATH=/bin";
  char* envp[] = {d.data(), d_again.data(), e.data(), other.data(), nullptr};
  DriveMap drives = LinuxFileSystem::DrivesFromEnvironment(envp);
  EXPECT_EQ(drives, (DriveMap{{'C', "/"}, {'D', "/srv/dos/d"}}));

  std::string c = "GLEANER_DRIVE_C=/srv/bbs/";
  char* envp_c[] = {c.data(), nullptr};
  LinuxFileSystem fs(LinuxFileSystem::DrivesFromEnvironment(envp_c));
  EXPECT_EQ(fs.Drives(), (DriveMap{{'C', "/srv/bbs"}}));  // trailing slash dropped

  EXPECT_EQ(LinuxFileSystem::DrivesFromEnvironment(nullptr), (DriveMap{{'C', "/"}}));
  LinuxFileSystem no_c(DriveMap{{'d', "/x//"}});
  EXPECT_EQ(no_c.Drives(), (DriveMap{{'C', "/"}, {'D', "/x"}}));
}

TEST_F(LinuxFileSystemTest, DriveMappedFromTheEnvironmentReachesItsFiles) {
  WriteFile(tmp_ / "messages.ezy", "areas");
  std::string d = "GLEANER_DRIVE_D=" + tmp_.path();
  char* envp[] = {d.data(), nullptr};
  LinuxFileSystem fs(LinuxFileSystem::DrivesFromEnvironment(envp));
  std::string content;
  EXPECT_EQ(OpenAndRead(fs, "d:\\MESSAGES.EZY", content), dos::kOk);
  EXPECT_EQ(content, "areas");
  EXPECT_EQ(OpenAndRead(fs, "D:MESSAGES.EZY", content), dos::kOk);  // D:'s current directory is its root
}

TEST_F(LinuxFileSystemTest, CurrentDirectoryAndRelativeNames) {
  CwdGuard guard;
  ASSERT_EQ(mkdir((tmp_ / "Ezy").c_str(), 0755), 0);
  WriteFile(tmp_ / "Ezy/config.ezy", "here");
  ASSERT_EQ(chdir((tmp_ / "Ezy").c_str()), 0);

  const std::string expected = DosViewOnC(tmp_.path()) + "\\EZY";
  EXPECT_EQ(fs_.CurrentDirectory(), expected);
  EXPECT_EQ(fs_.FullPath(""), expected);
  EXPECT_EQ(fs_.FullPath("config.ezy"), expected + "\\CONFIG.EZY");
  EXPECT_EQ(fs_.FullPath(".."), DosViewOnC(tmp_.path()));
  EXPECT_EQ(fs_.FullPath(tmp_ / "ezy\\"), expected + "\\");
  EXPECT_EQ(fs_.FullPath("x:"), "X:\\");

  // A bare name is relative to the real current directory.
  std::string content;
  EXPECT_EQ(OpenAndRead(fs_, "CONFIG.EZY", content), dos::kOk);
  EXPECT_EQ(content, "here");
  EXPECT_EQ(OpenAndRead(fs_, "c:config.ezy", content), dos::kOk);
  EXPECT_EQ(OpenAndRead(fs_, "..\\EZY\\CONFIG.EZY", content), dos::kOk);
  // ... and so is what FullPath makes of it.
  EXPECT_EQ(OpenAndRead(fs_, fs_.FullPath("config.ezy"), content), dos::kOk);

  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(fs_.CurrentDirectory(), "C:\\");
  EXPECT_EQ(fs_.FullPath(""), "C:\\");
}

TEST_F(LinuxFileSystemTest, CurrentDirectoryRelativeToAnotherCMapping) {
  CwdGuard guard;
  ASSERT_EQ(mkdir((tmp_ / "bbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "bbs/ezy").c_str(), 0755), 0);
  WriteFile(tmp_ / "bbs/ezy/config.ezy", "c");
  LinuxFileSystem fs(DriveMap{{'C', tmp_ / "bbs"}});

  ASSERT_EQ(chdir((tmp_ / "bbs/ezy").c_str()), 0);
  EXPECT_EQ(fs.CurrentDirectory(), "C:\\EZY");
  std::string content;
  EXPECT_EQ(OpenAndRead(fs, "C:\\EZY\\CONFIG.EZY", content), dos::kOk);
  EXPECT_EQ(OpenAndRead(fs, "\\ezy\\config.ezy", content), dos::kOk);

  ASSERT_EQ(chdir((tmp_ / "bbs").c_str()), 0);
  EXPECT_EQ(fs.CurrentDirectory(), "C:\\");
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);  // outside every mapping
  EXPECT_EQ(fs.CurrentDirectory(), "C:\\");
}

// On DOS C:\.. is C:\: a relative name climbs no higher than C:'s root,
// however many ".." it holds and wherever in C:'s mapping the process stands.
TEST_F(LinuxFileSystemTest, RelativeNamesNeverLeaveCsMapping) {
  CwdGuard guard;
  ASSERT_EQ(mkdir((tmp_ / "c").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "c/bbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "c/bbs/ezy").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "c/tmp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "tmp").c_str(), 0755), 0);
  WriteFile(tmp_ / "c/secret.txt", "inside");
  WriteFile(tmp_ / "secret.txt", "outside");
  LinuxFileSystem fs(DriveMap{{'C', tmp_ / "c"}, {'E', tmp_ / "c/bbs"}});
  ASSERT_EQ(chdir((tmp_ / "c/bbs/ezy").c_str()), 0);

  std::string content;
  for (const char* name : {"..\\..\\..\\SECRET.TXT", "..\\..\\..\\..\\..\\SECRET.TXT", "C:..\\..\\..\\SECRET.TXT",
                           "E:\\..\\..\\..\\..\\SECRET.TXT"}) {
    SCOPED_TRACE(name);
    if (name[0] == 'E') {
      EXPECT_EQ(OpenAndRead(fs, name, content), dos::kFileNotFound);  // E:\ is c/bbs, which holds none
      continue;
    }
    ASSERT_EQ(OpenAndRead(fs, name, content), dos::kOk);
    EXPECT_EQ(content, "inside");
  }
  // An output path of "..\..\..\TMP\" writes into C:\TMP, never beside C:'s mapping.
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.CreateTemporary("..\\..\\..\\..\\TMP\\", h, temp), dos::kOk);
  fs.Close(h);
  EXPECT_EQ(HostEntries(tmp_ / "c/tmp").size(), 1u);
  EXPECT_TRUE(HostEntries(tmp_ / "tmp").empty());
  // The Linux line names the same place.
  EXPECT_EQ(fs.HostPathOf("..\\..\\..\\SECRET.TXT", false).path, tmp_ / "c/secret.txt");
}

// With the process outside C:'s mapping a relative name opens under C:'s
// root, and the Linux line names that file, not one in the real directory.
TEST_F(LinuxFileSystemTest, TheLinuxLineNamesWhatTheWalkOpens) {
  CwdGuard guard;
  ASSERT_EQ(mkdir((tmp_ / "c").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "elsewhere").c_str(), 0755), 0);
  WriteFile(tmp_ / "c/config.ezy", "c");
  WriteFile(tmp_ / "elsewhere/CONFIG.EZY", "e");
  LinuxFileSystem fs(DriveMap{{'C', tmp_ / "c"}});
  ASSERT_EQ(chdir((tmp_ / "elsewhere").c_str()), 0);
  std::string content;
  ASSERT_EQ(OpenAndRead(fs, "CONFIG.EZY", content), dos::kOk);
  EXPECT_EQ(content, "c");
  const HostPath where = fs.HostPathOf("CONFIG.EZY", false);
  EXPECT_EQ(where.path, tmp_ / "c/config.ezy");
  EXPECT_EQ(where.reason, "");
  EXPECT_EQ(fs.HostPathOf("NOPE\\CONFIG.EZY", false).path, tmp_ / "c/NOPE");
}

// A path typed on the Linux side is used as typed, before the DOS spelling
// the program makes of it, and a missing part of it is named as typed.
TEST_F(LinuxFileSystemTest, APathTypedOnLinuxIsTriedAsTyped) {
  CwdGuard guard;
  for (const char* d : {"T", "T/in", "T/IN", "B", "B/ezy", "B/EZY", "srv"})
    ASSERT_EQ(mkdir((tmp_ / d).c_str(), 0755), 0) << d;
  WriteFile(tmp_ / "B/ezy/CONFIG.EZY", "lower");
  WriteFile(tmp_ / "B/EZY/CONFIG.EZY", "upper");
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  LinuxFileSystem fs(DriveMap{{'C', "/"}});

  // Before anything was typed: the DOS rule, the exact upper-case spelling.
  std::string content;
  ASSERT_EQ(OpenAndRead(fs, "B\\EZY\\CONFIG.EZY", content), dos::kOk);
  EXPECT_EQ(content, "upper");

  // The output path as the command line gives it, upper-cased by the program.
  fs.NoteTypedPath("T/in");
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.CreateTemporary("T/IN\\", h, temp), dos::kOk);
  fs.Close(h);
  EXPECT_EQ(HostEntries(tmp_ / "T/in").size(), 1u);
  EXPECT_TRUE(HostEntries(tmp_ / "T/IN").empty());

  // EZY as typed, expanded to a full DOS path (current directory upper-cased).
  fs.NoteTypedPath("B/ezy");
  const std::string system_path = fs.FullPath("B/EZY\\");
  ASSERT_EQ(OpenAndRead(fs, system_path + "CONFIG.EZY", content), dos::kOk) << system_path;
  EXPECT_EQ(content, "lower");
  EXPECT_EQ(fs.HostPathOf(system_path + "CONFIG.EZY", false).path, tmp_ / "B/ezy/CONFIG.EZY");

  // The first part missing, named as it was typed.
  const std::string typed = tmp_ / "srv/fido/netmail/in";
  fs.NoteTypedPath(typed);
  EXPECT_EQ(fs.HostPathOf(dos_path::UpperAscii(typed) + "\\", true).path, tmp_ / "srv/fido");
  fs.NoteTypedPath("/nonexistent-gleaner-dir");
  EXPECT_EQ(fs.HostPathOf("C:\\NONEXISTENT-GLEANER-DIR\\CONFIG.EZY", false).path, "/nonexistent-gleaner-dir");
  // A DOS name nobody typed keeps the DOS rule.
  EXPECT_EQ(fs.HostPathOf("C:\\NOWHERE-GLEANER\\CONFIG.EZY", false).path, "/NOWHERE-GLEANER");
}

TEST_F(LinuxFileSystemTest, Utf8NameReachedFromCp437AndFoundInCp437) {
  WriteFile(tmp_ / "M\xC3\x9CLLER.TXT", "utf8");  // "MÜLLER.TXT" in UTF-8
  std::string content;
  EXPECT_EQ(OpenAndRead(fs_,
                        "X:\\M\x9A"
                        "LLER.TXT",
                        content),
            dos::kOk);  // CP437 Ü = 0x9A
  EXPECT_EQ(content, "utf8");
  EXPECT_EQ(OpenAndRead(fs_,
                        "X:\\m\x9A"
                        "ller.txt",
                        content),
            dos::kOk);

  std::vector<FindEntry> found;
  ASSERT_EQ(fs_.Find("X:\\M*.TXT", attr::kArchive, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name,
            "M\x9A"
            "LLER.TXT");
  EXPECT_EQ(found[0].size, 4u);

  // A name that is not UTF-8 is its raw bytes, both ways.
  WriteFile(tmp_ / "caf\xE9.txt", "raw");
  ASSERT_EQ(fs_.Find("X:\\CAF*", attr::kArchive, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "caf\xE9.txt");
  EXPECT_EQ(OpenAndRead(fs_, "X:\\CAF\xE9.TXT", content), dos::kOk);
  EXPECT_EQ(content, "raw");

  // A new file gets the program's spelling in UTF-8.
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  fs_.Close(h);
  ASSERT_EQ(fs_.LinkNew(temp, "X:\\\x84rger.txt"), dos::kOk);  // CP437 ä
  EXPECT_TRUE(HostExists(tmp_ / "\xC3\xA4rger.txt"));
}

TEST_F(LinuxFileSystemTest, ExactSpellingWinsOverCaseVariantsElseFirstInByteOrder) {
  WriteFile(tmp_ / "abc", "lower");
  WriteFile(tmp_ / "ABC", "upper");
  WriteFile(tmp_ / "Abc", "mixed");
  std::string content;
  EXPECT_EQ(OpenAndRead(fs_, "X:\\abc", content), dos::kOk);
  EXPECT_EQ(content, "lower");
  EXPECT_EQ(OpenAndRead(fs_, "X:\\Abc", content), dos::kOk);
  EXPECT_EQ(content, "mixed");
  EXPECT_EQ(OpenAndRead(fs_, "X:\\aBC", content), dos::kOk);
  EXPECT_EQ(content, "upper");  // "ABC" < "Abc" < "abc"
}

// A directory found by its case variant is remembered, but only while it is
// still there: once it goes, the next name is walked afresh.
TEST_F(LinuxFileSystemTest, DirectoryFoundInAnyCaseIsWalkedAgainWhenItGoes) {
  ASSERT_EQ(mkdir((tmp_ / "out").c_str(), 0755), 0);
  WriteFile(tmp_ / "out/1.msg", "first");
  std::string content;
  EXPECT_EQ(OpenAndRead(fs_, "X:\\OUT\\1.MSG", content), dos::kOk);
  EXPECT_EQ(content, "first");

  // Renamed away and another spelling made: the walk finds the new one.
  ASSERT_EQ(rename((tmp_ / "out").c_str(), (tmp_ / "gone").c_str()), 0);
  ASSERT_EQ(mkdir((tmp_ / "Out").c_str(), 0755), 0);
  WriteFile(tmp_ / "Out/1.msg", "second");
  EXPECT_EQ(OpenAndRead(fs_, "X:\\OUT\\1.MSG", content), dos::kOk);
  EXPECT_EQ(content, "second");
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\OUT", h, temp), dos::kOk);
  fs_.Close(h);
  ASSERT_EQ(fs_.LinkNew(temp, "X:\\OUT\\2.MSG"), dos::kOk);
  EXPECT_TRUE(HostExists(tmp_ / "Out/2.MSG"));

  // A file where the directory was is no directory: 3, as for any missing one.
  std::filesystem::remove_all(tmp_ / "Out");
  WriteFile(tmp_ / "Out", "not a directory");
  EXPECT_EQ(OpenAndRead(fs_, "X:\\OUT\\1.MSG", content), dos::kPathNotFound);
  std::vector<FindEntry> found;
  EXPECT_EQ(fs_.Find("X:\\OUT\\*.MSG", attr::kAnyFile, found), dos::kPathNotFound);

  // A component holding a NUL byte names nothing, even where its bytes
  // would spell two components that were walked.
  ASSERT_TRUE(std::filesystem::create_directories(tmp_ / "a/b"));
  WriteFile(tmp_ / "a/b/x.txt", "x");
  EXPECT_EQ(OpenAndRead(fs_, "X:\\A\\B\\X.TXT", content), dos::kOk);
  const std::string with_nul("X:\\A\0B\\X.TXT", 12);
  EXPECT_EQ(OpenAndRead(fs_, with_nul, content), dos::kPathNotFound);
}

// GLEANER_X_BITS=samba: the execute bits as Samba's "map hidden" and "map system" use them.
TEST_F(LinuxFileSystemTest, FindFiltersByAttributes) {
  WriteFile(tmp_ / "plain.msg", "12345");
  WriteFile(tmp_ / ".dot.msg", "");
  WriteFile(tmp_ / "hid.msg", "", 0645);  // S_IXOTH: hidden
  WriteFile(tmp_ / "sys.msg", "", 0654);  // S_IXGRP: system
  WriteFile(tmp_ / "ro.msg", "", 0444);   // no owner write: read-only
  WriteFile(tmp_ / "other.txt", "");
  ASSERT_EQ(mkdir((tmp_ / "dir.msg").c_str(), 0755), 0);

  LinuxFileSystem::Conventions samba;
  samba.execute_bits_as_attributes = true;
  LinuxFileSystem fs_(DriveMap{{'C', "/"}, {'X', tmp_.path()}}, samba);
  std::vector<FindEntry> found;
  ASSERT_EQ(fs_.Find("X:\\*.MSG", attr::kArchive, found), dos::kOk);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "plain.msg");
  EXPECT_EQ(found[0].attributes, attr::kArchive);
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[1].name, "ro.msg");
  EXPECT_EQ(found[1].attributes, attr::kArchive | attr::kReadOnly);

  ASSERT_EQ(fs_.Find("X:\\*.msg", attr::kAnyFile, found), dos::kOk);
  std::vector<std::pair<std::string, int>> got;
  for (const FindEntry& e : found) got.emplace_back(e.name, e.attributes);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {".dot.msg", attr::kArchive | attr::kHidden},
                     {"dir.msg", attr::kDirectory},
                     {"hid.msg", attr::kArchive | attr::kHidden},
                     {"plain.msg", attr::kArchive},
                     {"ro.msg", attr::kArchive | attr::kReadOnly},
                     {"sys.msg", attr::kArchive | attr::kSystem},
                 }));

  // Each special bit must be asked for.
  ASSERT_EQ(fs_.Find("X:\\*.MSG", attr::kArchive | attr::kHidden, found), dos::kOk);
  EXPECT_EQ(found.size(), 4u);
  ASSERT_EQ(fs_.Find("X:\\*.MSG", attr::kArchive | attr::kDirectory, found), dos::kOk);
  EXPECT_EQ(found.size(), 3u);

  // No wildcard: one name, in any case. Nothing: 18.
  ASSERT_EQ(fs_.Find("X:\\PLAIN.MSG", attr::kAnyFile, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "plain.msg");
  EXPECT_EQ(fs_.Find("X:\\HID.MSG", attr::kArchive, found), dos::kNoMoreFiles);
  EXPECT_EQ(fs_.Find("X:\\*.BBS", attr::kAnyFile, found), dos::kNoMoreFiles);
  EXPECT_EQ(fs_.Find("X:\\", attr::kAnyFile, found), dos::kNoMoreFiles);
}

// Samba's defaults ("map hidden" and "map system" off; a CIFS mount shows
// every file 0755): execute bits are no attributes, only a leading dot hides.
TEST_F(LinuxFileSystemTest, ExecuteBitsAreNoAttributesUnlessTheSettingAsksForThem) {
  WriteFile(tmp_ / "4.MSG", "", 0755);
  WriteFile(tmp_ / "5.MSG", "", 0645);
  WriteFile(tmp_ / "6.MSG", "", 0654);
  WriteFile(tmp_ / "7.MSG", "", 0444);
  WriteFile(tmp_ / ".8.MSG", "", 0644);
  std::vector<FindEntry> found;
  ASSERT_EQ(fs_.Find("X:\\*.MSG", attr::kArchive, found), dos::kOk);
  std::vector<std::pair<std::string, int>> got;
  for (const FindEntry& e : found) got.emplace_back(e.name, e.attributes);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"4.MSG", attr::kArchive},
                     {"5.MSG", attr::kArchive},
                     {"6.MSG", attr::kArchive},
                     {"7.MSG", attr::kArchive | attr::kReadOnly},
                 }));

  // The setting, read from the environment as the program reads it.
  auto lookup = [](std::string value) {
    return [value](std::string_view name) -> std::optional<std::string> {
      if (name == "GLEANER_X_BITS") return value;
      return std::nullopt;
    };
  };
  EXPECT_TRUE(LinuxFileSystem::ConventionsFromLookup(lookup("samba")).execute_bits_as_attributes);
  EXPECT_TRUE(LinuxFileSystem::ConventionsFromLookup(lookup("Samba")).execute_bits_as_attributes);
  EXPECT_FALSE(LinuxFileSystem::ConventionsFromLookup(lookup("")).execute_bits_as_attributes);
  EXPECT_FALSE(LinuxFileSystem::ConventionsFromLookup(lookup("1")).execute_bits_as_attributes);
  char entry[] = "GLEANER_X_BITS=samba";
  char* envp[] = {entry, nullptr};
  LinuxFileSystem samba(DriveMap{{'X', tmp_.path()}}, LinuxFileSystem::ConventionsFromEnvironment(envp));
  ASSERT_EQ(samba.Find("X:\\*.MSG", attr::kArchive, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "7.MSG");
}

TEST_F(LinuxFileSystemTest, AFifoIsRefusedWithoutHanging) {
  ASSERT_EQ(mkfifo((tmp_ / "pipe.bbs").c_str(), 0644), 0);
  Handle h = kNoHandle;
  EXPECT_EQ(fs_.Open("X:\\PIPE.BBS", open_mode::kReadDenyNone, h), dos::kAccessRefused);
  EXPECT_EQ(fs_.Open("X:\\PIPE.BBS", open_mode::kWriteDenyAll, h), dos::kAccessRefused);
  std::vector<FindEntry> found;
  EXPECT_EQ(fs_.Find("X:\\*.BBS", attr::kArchive, found), dos::kNoMoreFiles);
  ASSERT_EQ(fs_.Find("X:\\*.BBS", attr::kAnyFile, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes, attr::kSystem);
}

TEST_F(LinuxFileSystemTest, PermissionRefusalIsNotALockConflict) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never refused by permissions";
  WriteFile(tmp_ / "locked.dup", "x", 0000);
  Handle h = kNoHandle;
  EXPECT_EQ(fs_.Open("X:\\LOCKED.DUP", open_mode::kReadDenyNone, h), dos::kAccessRefused);
  EXPECT_EQ(fs_.Open("X:\\LOCKED.DUP", open_mode::kReadWriteDenyAll, h), dos::kAccessRefused);
}

TEST_F(LinuxFileSystemTest, LockHeldByAnotherProcess) {
  WriteFile(tmp_ / "gleaner.dup", "");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipe_fds[0]);
    LinuxFileSystem fs(DriveMap{{'X', tmp_.path()}});
    Handle h = kNoHandle;
    const char status = fs.Open("X:\\GLEANER.DUP", open_mode::kWriteDenyAll, h) == dos::kOk ? 'L' : 'E';
    if (write(pipe_fds[1], &status, 1) != 1) _exit(2);
    usleep(1000 * 1000);
    _exit(0);  // the lock goes with the process
  }
  close(pipe_fds[1]);
  char status = 0;
  ASSERT_EQ(read(pipe_fds[0], &status, 1), 1);
  close(pipe_fds[0]);
  ASSERT_EQ(status, 'L');

  Handle h = kNoHandle;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(fs_.Open("X:\\GLEANER.DUP", open_mode::kReadDenyNone, h), dos::kAccessDenied);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));  // never waits

  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(fs_.Open("X:\\GLEANER.DUP", open_mode::kReadDenyNone, h), dos::kOk);
  fs_.Close(h);
}

// Left-behind temporaries: this machine's (and those of runs before the host
// was in the name) go once no lock holds them and their process is gone;
// another machine's, whose lock a share may not show here, and those of a
// process that still runs (its lock may be taken through another mount),
// only once they are more than a day old.
TEST_F(LinuxFileSystemTest, AnotherMachinesOrALiveProcesssTemporaryStaysUntilItIsADayOld) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), live = std::to_string(getppid());
  const auto two_days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  WriteFile(tmp_ / (".gleaner-" + dead + "-1-" + host + ".tmp"), "ours, its run gone");
  WriteFile(tmp_ / (".gleaner-" + dead + "-2.tmp"), "older form");
  WriteFile(tmp_ / ".gleaner-1-3-other-machine.tmp", "theirs, being written");
  WriteFile(tmp_ / ".gleaner-1-4-other-machine.tmp", "theirs, two days old");
  std::filesystem::last_write_time(tmp_ / ".gleaner-1-4-other-machine.tmp", two_days_ago);
  WriteFile(tmp_ / ".gleaner-x-5.tmp", "no temporary of ours");
  const std::string running = ".gleaner-" + live + "-6-" + host + ".tmp";
  WriteFile(tmp_ / running, "ours, its run going on through another mount");
  const std::string reused = ".gleaner-" + live + "-7-" + host + ".tmp";
  WriteFile(tmp_ / reused, "a process id in use again");
  std::filesystem::last_write_time(tmp_ / reused, two_days_ago);
  EXPECT_EQ(fs_.RemoveStaleTemporaries("X:\\"), 4);
  EXPECT_EQ(HostEntries(tmp_.path()),
            (std::vector<std::string>{".gleaner-1-3-other-machine.tmp", running, ".gleaner-x-5.tmp"}));
}

// A run that stays reads a board directory moved away and made anew from the
// new one within a second: the held descriptor serves reads only that long
// without a look at where the path leads.
// A clock the test steps: the calls of the system but clock_gettime, which
// tells `stepped_ns` on every clock.
std::int64_t stepped_ns = 0;
LinuxCalls SteppedClock() {
  LinuxCalls c = RealLinuxCalls();
  c.clock_gettime = [](clockid_t, timespec* now) {
    now->tv_sec = static_cast<time_t>(stepped_ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(stepped_ns % 1'000'000'000);
    return 0;
  };
  return c;
}

TEST_F(LinuxFileSystemTest, AHeldDirectoryMovedAwayAndMadeAnewIsReadAnewWithinASecond) {
  const LinuxCalls calls = SteppedClock();
  stepped_ns = 1'000 * host_names::Resolver::kHeldFreshNs;
  LinuxFileSystem fs(DriveMap{{'C', "/"}, {'X', tmp_.path()}}, LinuxFileSystem::Conventions{}, calls);
  std::filesystem::create_directories(tmp_ / "area1");
  WriteFile(tmp_ / "area1/mh00001.bbs", "old");
  WriteFile(tmp_ / "area1/MSGINFO.BBS", "old");
  std::string content;
  ASSERT_EQ(OpenAndRead(fs, "X:\\AREA1\\MH00001.BBS", content), dos::kOk);
  ASSERT_EQ(content, "old");
  std::filesystem::rename(tmp_ / "area1", tmp_ / "area1.packed");
  std::filesystem::create_directories(tmp_ / "area1");
  WriteFile(tmp_ / "area1/mh00001.bbs", "new");
  WriteFile(tmp_ / "area1/MSGINFO.BBS", "new");
  // Within the second a read takes the held directory without a look at
  // its path (a name found there as spelled); after it, the path is looked at.
  stepped_ns += host_names::Resolver::kHeldFreshNs - 1;
  ASSERT_EQ(OpenAndRead(fs, "X:\\AREA1\\MSGINFO.BBS", content), dos::kOk);
  EXPECT_EQ(content, "old");
  stepped_ns += 1;
  ASSERT_EQ(OpenAndRead(fs, "X:\\AREA1\\MSGINFO.BBS", content), dos::kOk);
  EXPECT_EQ(content, "new");
  ASSERT_EQ(OpenAndRead(fs, "X:\\AREA1\\MH00001.BBS", content), dos::kOk);
  EXPECT_EQ(content, "new");
}

// A listing is kept only when the directory's stamp lies well before the
// reading: 50 ms where the stamp has a fraction of a second, 3 s where it
// is kept to the second. A name made under a stamp put back as it was
// (what a change within the clock's tick looks like) shows whether the
// listing was kept: a listing read too soon after its stamp is read again.
TEST_F(LinuxFileSystemTest, AListingIsKeptOnlyWhenItsStampLiesWellBeforeTheReading) {
  const LinuxCalls calls = SteppedClock();
  constexpr std::int64_t kMs = 1'000'000;
  const struct {
    long stamp_ns;  // the stamp's fraction of a second
    std::int64_t read_after_ms;
    bool kept;
  } cases[] = {
      {500 * kMs, 10, false}, {500 * kMs, 49, false}, {500 * kMs, 51, true}, {0, 2'900, false}, {0, 3'100, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stamp_ns) + " + " + std::to_string(c.read_after_ms) + " ms");
    const std::string name = "CFG" + std::to_string(++n);
    const std::string dir = tmp_ / name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const timespec stamp[2] = {{1'000'000'000, c.stamp_ns}, {1'000'000'000, c.stamp_ns}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), stamp, 0), 0);
    stepped_ns = 1'000'000'000 * std::int64_t{1'000'000'000} + c.stamp_ns + c.read_after_ms * kMs;
    LinuxFileSystem fs(DriveMap{{'C', "/"}, {'X', tmp_.path()}}, LinuxFileSystem::Conventions{}, calls);
    const std::string pattern = "X:\\" + name + "\\CONFIG.EZY";
    std::vector<FindEntry> found;
    EXPECT_EQ(fs.Find(pattern, attr::kAnyFile, found), dos::kNoMoreFiles);
    WriteFile(dir + "/config.ezy", "x");
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), stamp, 0), 0);
    EXPECT_EQ(fs.Find(pattern, attr::kAnyFile, found), c.kept ? dos::kNoMoreFiles : dos::kOk);
  }
}

// What a node in dosemu2 or behind Samba sees of a reading open: nothing on
// the bytes it can address, and the open's share in the slots above 4 GiB,
// where the node's own share is seen in turn. Another open description in
// this process stands for the node: its locks conflict with ours as
// another process's do.
TEST_F(LinuxFileSystemTest, ANodeSeesNoLockBelow4GiBAndTheShareAboveIt) {
  WriteFile(tmp_ / "msgfast.bbs", std::string(64, 'r'));
  Handle h = kNoHandle;
  ASSERT_EQ(fs_.Open("X:\\MSGFAST.BBS", open_mode::kReadDenyNone, h), dos::kOk);
  const int node = open((tmp_ / "msgfast.bbs").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_NE(node, -1);
  auto lock = [&](short type, off_t start, off_t length, int cmd) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    const int r = fcntl(node, cmd, &fl);
    return r == 0 ? fl.l_type : -1;
  };
  constexpr off_t k4G = off_t{1} << 32;
  EXPECT_EQ(lock(F_WRLCK, 0, k4G, F_OFD_GETLK), F_UNLCK);  // the whole index as a DOS program sees it
  EXPECT_EQ(lock(F_WRLCK, 16, 8, F_OFD_SETLK), F_WRLCK);   // a node's record lock is granted
  // The share of read access, deny none: a sharing mode (+1) and reading (+4).
  const short expected[6] = {F_UNLCK, F_RDLCK, F_UNLCK, F_UNLCK, F_RDLCK, F_UNLCK};
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(lock(F_WRLCK, k4G + slot, 1, F_OFD_GETLK), expected[slot]) << slot;
  EXPECT_EQ(lock(F_UNLCK, 16, 8, F_OFD_SETLK), F_UNLCK);
  fs_.Close(h);

  // The node's deny-write open lets a reader in, its deny-read open does not.
  Handle again = kNoHandle;
  ASSERT_EQ(lock(F_RDLCK, k4G + 3, 1, F_OFD_SETLK), F_RDLCK);
  EXPECT_EQ(fs_.Open("X:\\MSGFAST.BBS", open_mode::kReadDenyNone, again), dos::kOk);
  fs_.Close(again);
  ASSERT_EQ(lock(F_RDLCK, k4G + 2, 1, F_OFD_SETLK), F_RDLCK);
  EXPECT_EQ(fs_.Open("X:\\MSGFAST.BBS", open_mode::kReadDenyNone, again), dos::kAccessDenied);
  close(node);
  EXPECT_EQ(fs_.Open("X:\\MSGFAST.BBS", open_mode::kReadDenyNone, again), dos::kOk);
  fs_.Close(again);
}

// The directory's flock is held for an open's share test alone, and the
// file's own flock never (dosemu2 takes it, waiting, around each read and
// write of its nodes); a flock another program holds for its test is
// waited out as a denied open, not ignored.
TEST_F(LinuxFileSystemTest, TheDirectorysFlockIsHeldForTheShareTestAlone) {
  WriteFile(tmp_ / "messages.ezy", "x");
  const int dir = open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int file = open((tmp_ / "messages.ezy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(dir, -1);
  ASSERT_NE(file, -1);
  Handle h = kNoHandle;
  ASSERT_EQ(fs_.Open("X:\\MESSAGES.EZY", open_mode::kReadDenyNone, h), dos::kOk);
  EXPECT_EQ(flock(dir, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(flock(file, LOCK_EX | LOCK_NB), 0);
  Handle other = kNoHandle;
  EXPECT_EQ(fs_.Open("X:\\MESSAGES.EZY", open_mode::kReadDenyNone, other), dos::kAccessDenied);
  flock(dir, LOCK_UN);
  EXPECT_EQ(fs_.Open("X:\\MESSAGES.EZY", open_mode::kReadDenyNone, other), dos::kOk);
  fs_.Close(other);
  fs_.Close(h);
  close(file);
  close(dir);
}

// A lease (Samba's kernel oplock) being broken makes the open "try again
// later": a wait like any denied open, never a read error.
TEST_F(LinuxFileSystemTest, ALeaseBeingBrokenIsAWaitNotAnError) {
  WriteFile(tmp_ / "msgfast.bbs", std::string(8, 'r'));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGIO, SIG_IGN);  // the kernel's notice of the break
    const int fd = open((tmp_ / "msgfast.bbs").c_str(), O_RDWR);
    const char status = fd != -1 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'L' : 'E';
    if (write(ready[1], &status, 1) != 1) _exit(2);
    char byte;
    alarm(20);
    if (read(release[0], &byte, 1) < 0) _exit(3);
    fcntl(fd, F_SETLEASE, F_UNLCK);  // as smbd lets go once its client has
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  close(ready[0]);
  if (status != 'L') {
    close(release[1]);
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "no lease could be taken here (not the file's owner, or leases off)";
  }
  Handle h = kNoHandle;
  EXPECT_EQ(fs_.Open("X:\\MSGFAST.BBS", open_mode::kReadDenyNone, h), dos::kAccessDenied);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  close(release[1]);
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  EXPECT_EQ(fs_.Open("X:\\MSGFAST.BBS", open_mode::kReadDenyNone, h), dos::kOk);
  fs_.Close(h);
}

// A temporary is named after its directory as the contract says; "" is the
// process's current directory, and the name then has no directory.
TEST_F(LinuxFileSystemTest, TemporaryNames) {
  CwdGuard guard;
  ASSERT_EQ(mkdir((tmp_ / "out").c_str(), 0755), 0);
  Handle h1 = kNoHandle;
  std::string t1;
  ASSERT_EQ(chdir((tmp_ / "out").c_str()), 0);
  ASSERT_EQ(fs_.CreateTemporary("", h1, t1), dos::kOk);
  EXPECT_TRUE(t1.starts_with(".gleaner-")) << t1;
  fs_.Close(h1);
  EXPECT_EQ(HostEntries(tmp_ / "out"), (std::vector<std::string>{t1}));
  struct stat st {};
  ASSERT_EQ(stat((tmp_ / "out/" + t1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0133, 0u);  // 0644 at most: no execute bits that would read as hidden/system
}

TEST_F(LinuxFileSystemTest, DestructorClosesWhatIsStillOpen) {
  WriteFile(tmp_ / "a", "x");
  Handle h = kNoHandle;
  {
    LinuxFileSystem fs(DriveMap{{'X', tmp_.path()}});
    ASSERT_EQ(fs.Open("X:\\A", open_mode::kWriteDenyAll, h), dos::kOk);
  }
  EXPECT_EQ(fcntl(h, F_GETFD), -1);
  ASSERT_EQ(fs_.Open("X:\\A", open_mode::kWriteDenyAll, h), dos::kOk);  // the lock went with it
  fs_.Close(h);
}

// A directory walked once in a run is held by its descriptor: replaced by
// another user's link to a directory of root's, a read still reads the
// directory walked (never root's), a write finds the path changed and walks
// it again, which refuses the link, and so does every use after that.
TEST_F(LinuxFileSystemTest, AProvedDirectoryReplacedByALinkIsCheckedAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  ASSERT_EQ(mkdir((tmp_ / "OUT").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "ELSEWHERE").c_str(), 0755), 0);
  WriteFile(tmp_ / "OUT/A.TXT", "ours");
  WriteFile(tmp_ / "ELSEWHERE/A.TXT", "root's");
  std::string content;
  ASSERT_EQ(OpenAndRead(fs_, "X:\\OUT\\A.TXT", content), dos::kOk);

  ASSERT_EQ(rename((tmp_ / "OUT").c_str(), (tmp_ / "OLD").c_str()), 0);
  ASSERT_EQ(symlink((tmp_ / "ELSEWHERE").c_str(), (tmp_ / "OUT").c_str()), 0);
  ASSERT_EQ(lchown((tmp_ / "OUT").c_str(), 65534, 65534), 0);
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(OpenAndRead(fs_, "X:\\OUT\\A.TXT", content), dos::kOk);
  EXPECT_EQ(content, "ours");
  EXPECT_EQ(fs_.CreateTemporary("X:\\OUT\\", h, temp), dos::kAccessRefused);
  EXPECT_EQ(OpenAndRead(fs_, "X:\\OUT\\A.TXT", content), dos::kAccessRefused);
  EXPECT_EQ(HostEntries(tmp_ / "ELSEWHERE"), (std::vector<std::string>{"A.TXT"}));
}

}  // namespace
}  // namespace gleaner::platform

namespace gleaner::platform {
namespace {

// A name found missing is looked for again in a listing kept for its
// directory only while the directory's stamp is the one it was read under:
// a case variant made meanwhile is found, and so is one gone meanwhile.
TEST_F(LinuxFileSystemTest, AKeptListingNeverHidesANameMadeOrRemovedSince) {
  const std::string dir = tmp_ / "CFG";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), long_ago, 0), 0);
  std::vector<FindEntry> found;
  EXPECT_EQ(fs_.Find("X:\\CFG\\CONFIG.EZY", attr::kAnyFile, found), dos::kNoMoreFiles);
  WriteFile(dir + "/config.ezy", "x");  // as another process would
  ASSERT_EQ(fs_.Find("X:\\CFG\\CONFIG.EZY", attr::kAnyFile, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "config.ezy");

  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), long_ago, 0), 0);
  ASSERT_EQ(fs_.Find("X:\\CFG\\CONFIG.EZY", attr::kAnyFile, found), dos::kOk);  // listed again, and kept
  ASSERT_EQ(unlink((dir + "/config.ezy").c_str()), 0);
  EXPECT_EQ(fs_.Find("X:\\CFG\\CONFIG.EZY", attr::kAnyFile, found), dos::kNoMoreFiles);
}

}  // namespace
}  // namespace gleaner::platform
