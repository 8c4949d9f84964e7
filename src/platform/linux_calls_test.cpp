// The fallbacks of the Linux file services, each driven on a real temporary
// directory through a table of calls that refuses what a file system or a
// kernel may refuse: hard links, the rename that never replaces, files
// without a name, a full disk, a change of owner; an interrupted call; a
// link count a FUSE mount reports stale.
#include "platform/linux_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/linux_file_system.h"

namespace gleaner::platform {
namespace {

using testing::TempDir;

// What the replaced calls do. The table holds plain function pointers, so
// the one script of the test in progress is where they look (set and reset
// by the fixture).
struct Script {
  int link_err = 0;                   // linkat fails with it
  int rename_noreplace_err = 0;       // renameat2 fails with it
  int tmpfile_err = 0;                // an openat with O_TMPFILE fails with it
  long short_write_then_full = -1;    // >= 0: a pwrite writes at most this much once, then ENOSPC
  int fchown_err = 0;                 // fchown fails with it
  bool as_root = false;               // geteuid says 0, getegid a group no directory has
  bool stale_link_count = false;      // fstat of a regular file shows two links
  bool interrupt = false;             // every call that retries is interrupted before each success
  int directory_fsync_err = 0;        // fsync of a directory fails with it
  int read_err = 0;                   // pread fails with it
  int unlink_err = 0;                 // unlinkat fails with it
  std::map<std::string, int> calls;   // the calls made, by name
  std::set<std::string> interrupted;  // the calls that met EINTR
  bool writes_full = false;           // the short write happened: later writes find the disk full
  bool fail_next = true;              // with `interrupt`: the next call of any kind fails first
};
Script* script = nullptr;

// An interruption before every call that retries: one EINTR, then the call.
bool Interrupted(const char* name) {
  ++script->calls[name];
  if (!script->interrupt) return false;
  script->fail_next = !script->fail_next;
  if (script->fail_next) return false;
  script->interrupted.insert(name);
  errno = EINTR;
  return true;
}

LinuxCalls Scripted() {
  LinuxCalls c = RealLinuxCalls();
  c.openat = [](int dirfd, const char* name, int flags, mode_t mode) {
    if (Interrupted("openat")) return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE && script->tmpfile_err != 0) {
      errno = script->tmpfile_err;
      return -1;
    }
    return RealLinuxCalls().openat(dirfd, name, flags, mode);
  };
  c.openat2 = [](int dirfd, const char* name, open_how* how, std::size_t size) -> long {
    if (Interrupted("openat2")) return -1;
    return RealLinuxCalls().openat2(dirfd, name, how, size);
  };
  c.pread = [](int fd, void* buffer, std::size_t count, off_t at) -> ssize_t {
    if (Interrupted("pread")) return -1;
    if (script->read_err != 0) {
      errno = script->read_err;
      return -1;
    }
    return RealLinuxCalls().pread(fd, buffer, count, at);
  };
  c.unlinkat = [](int dirfd, const char* name, int flags) {
    if (script->unlink_err != 0) {
      errno = script->unlink_err;
      return -1;
    }
    return RealLinuxCalls().unlinkat(dirfd, name, flags);
  };
  c.pwrite = [](int fd, const void* buffer, std::size_t count, off_t at) -> ssize_t {
    if (Interrupted("pwrite")) return -1;
    if (script->writes_full) {
      errno = ENOSPC;
      return -1;
    }
    if (script->short_write_then_full >= 0) {
      script->writes_full = true;
      count = std::min(count, static_cast<std::size_t>(script->short_write_then_full));
    }
    return RealLinuxCalls().pwrite(fd, buffer, count, at);
  };
  c.fsync = [](int fd) {
    if (Interrupted("fsync")) return -1;
    struct stat st {};
    if (script->directory_fsync_err != 0 && RealLinuxCalls().fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = script->directory_fsync_err;
      return -1;
    }
    return RealLinuxCalls().fsync(fd);
  };
  c.syncfs = [](int fd) {
    if (Interrupted("syncfs")) return -1;
    return RealLinuxCalls().syncfs(fd);
  };
  c.fcntl_lock = [](int fd, int command, struct flock* lock) {
    if (Interrupted("fcntl")) return -1;
    return RealLinuxCalls().fcntl_lock(fd, command, lock);
  };
  c.flock = [](int fd, int operation) {
    if ((operation & LOCK_UN) == 0 && Interrupted("flock")) return -1;
    return RealLinuxCalls().flock(fd, operation);
  };
  c.statx = [](int dirfd, const char* name, int flags, unsigned mask, struct statx* st) {
    if (Interrupted("statx")) return -1;
    return RealLinuxCalls().statx(dirfd, name, flags, mask, st);
  };
  c.getdents64 = [](int fd, void* buffer, std::size_t size) -> ssize_t {
    if (Interrupted("getdents64")) return -1;
    return RealLinuxCalls().getdents64(fd, buffer, size);
  };
  c.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
    ++script->calls["linkat"];
    if (script->link_err != 0) {
      errno = script->link_err;
      return -1;
    }
    return RealLinuxCalls().linkat(from_dir, from, to_dir, to, flags);
  };
  c.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    ++script->calls["renameat2"];
    if (script->rename_noreplace_err != 0) {
      errno = script->rename_noreplace_err;
      return -1;
    }
    return RealLinuxCalls().renameat2(from_dir, from, to_dir, to, flags);
  };
  c.renameat = [](int from_dir, const char* from, int to_dir, const char* to) {
    ++script->calls["renameat"];
    return RealLinuxCalls().renameat(from_dir, from, to_dir, to);
  };
  c.fchown = [](int fd, uid_t uid, gid_t gid) {
    ++script->calls["fchown"];
    if (script->fchown_err != 0) {
      errno = script->fchown_err;
      return -1;
    }
    return RealLinuxCalls().fchown(fd, uid, gid);
  };
  c.geteuid = [] { return script->as_root ? uid_t{0} : RealLinuxCalls().geteuid(); };
  c.getegid = [] { return script->as_root ? gid_t{54321} : RealLinuxCalls().getegid(); };
  c.fstat = [](int fd, struct stat* st) {
    const int r = RealLinuxCalls().fstat(fd, st);
    if (r == 0 && script->stale_link_count && S_ISREG(st->st_mode)) st->st_nlink = 2;
    return r;
  };
  return c;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A message's way to its number, as the writer goes: a temporary written,
// flushed and closed, linked to its name, the temporary erased, the
// directory flushed. "" when every step succeeded, else the first that
// failed. `exact`: linked as spelled (LinkNew with exact), with no look for a
// case variant first, so that a name taken is met by the link itself.
std::string Store(FileSystem& fs, const std::string& text, std::string_view to, bool exact = false) {
  Handle h = kNoHandle;
  std::string temp;
  if (int rc = fs.CreateTemporary("X:\\", h, temp)) return "create " + std::to_string(rc);
  std::size_t done = 0;
  if (int rc = fs.Write(h, text.data(), text.size(), done)) return "write " + std::to_string(rc);
  if (int rc = fs.Sync(h)) return "sync " + std::to_string(rc);
  if (int rc = fs.Close(h)) return "close " + std::to_string(rc);
  if (int rc = fs.LinkNew(temp, to, exact)) {
    fs.Erase(temp);
    return "link " + std::to_string(rc);
  }
  if (int rc = fs.Erase(temp); rc != dos::kOk && rc != dos::kFileNotFound) return "erase " + std::to_string(rc);
  if (int rc = fs.SyncDirectory("X:\\")) return "sync dir " + std::to_string(rc);
  return "";
}

class LinuxCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    script = &script_;
  }
  void TearDown() override { script = nullptr; }

  LinuxFileSystem::Conventions Conventions(bool unnamed) {
    LinuxFileSystem::Conventions c;
    c.unnamed_temporaries = unnamed;
    return c;
  }

  TempDir tmp_;
  Script script_;
  const LinuxCalls calls_ = Scripted();
  const DriveMap drives_{{'C', "/"}, {'X', tmp_.path()}};
};

// A file system without hard links, and one without the rename that never
// replaces either: each message still arrives whole under its number, the
// way taken is the one the case asks for, and no temporary stays.
TEST_F(LinuxCallsTest, AMessageArrivesWholeWhereLinksOrTheNoReplaceRenameAreRefused) {
  struct Case {
    const char* what;
    bool unnamed;
    int link_err;
    int rename_err;
    const char* way;  // the call that gave the name
  };
  const Case cases[] = {
      {"links refused (EPERM)", false, EPERM, 0, "renameat2"},
      {"links not supported (EOPNOTSUPP)", false, EOPNOTSUPP, 0, "renameat2"},
      {"no link call at all (ENOSYS)", false, ENOSYS, 0, "renameat2"},
      {"an unnamed file with links refused", true, EPERM, 0, "renameat2"},
      {"an unnamed file where links are not supported", true, EOPNOTSUPP, 0, "renameat2"},
      {"an unnamed file with no link call at all", true, ENOSYS, 0, "renameat2"},
      {"no link, no rename without replacing: the name reserved", false, EPERM, EINVAL, "renameat"},
      {"the same for an unnamed file", true, EPERM, EINVAL, "renameat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    script_ = Script{};
    script_.link_err = c.link_err;
    script_.rename_noreplace_err = c.rename_err;
    LinuxFileSystem fs(DriveMap{{'C', "/"}, {'X', dir.path()}}, Conventions(c.unnamed), calls_);
    EXPECT_EQ(Store(fs, "first message", "X:\\1.MSG"), "");
    EXPECT_EQ(Store(fs, "second message", "X:\\2.MSG"), "");
    EXPECT_GT(script_.calls[c.way], 0);
    EXPECT_EQ(Contents(dir / "1.MSG"), "first message");
    EXPECT_EQ(Contents(dir / "2.MSG"), "second message");
    EXPECT_EQ(testing::ListDir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    // Never replacing, whichever way: a name taken stays its file's.
    EXPECT_EQ(Store(fs, "third message", "X:\\1.MSG", true), "link " + std::to_string(dos::kFileExists));
    EXPECT_EQ(Contents(dir / "1.MSG"), "first message");
    EXPECT_EQ(testing::ListDir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  }
}

// A file system without files that have no name: the temporary is a named,
// hidden one in the directory, and the message arrives as on any other.
TEST_F(LinuxCallsTest, WhereUnnamedFilesAreRefusedTemporariesGetNames) {
  for (int err : {EOPNOTSUPP, EISDIR, EINVAL, ENOSYS}) {
    SCOPED_TRACE(err);
    TempDir dir;
    script_ = Script{};
    script_.tmpfile_err = err;
    LinuxFileSystem fs(DriveMap{{'C', "/"}, {'X', dir.path()}}, Conventions(true), calls_);
    Handle h = kNoHandle;
    std::string temp;
    ASSERT_EQ(fs.CreateTemporary("X:\\", h, temp), dos::kOk);
    const std::vector<std::string> names = testing::ListDir(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".gleaner-", 0), 0u) << names[0];
    EXPECT_EQ(fs.Close(h), dos::kOk);
    EXPECT_EQ(fs.Erase(temp), dos::kOk);
    EXPECT_EQ(Store(fs, "text", "X:\\1.MSG"), "");
    EXPECT_EQ(Contents(dir / "1.MSG"), "text");
    EXPECT_EQ(testing::ListDir(dir.path()), std::vector<std::string>{"1.MSG"});
  }
}

// A write the disk takes in part, and then not at all: what went is
// counted, the rest is disk full (101); a write that takes nothing and says
// no reason is a write fault (29), never a loop.
TEST_F(LinuxCallsTest, AShortWriteThenAFullDiskIsDiskFullWithWhatWentCounted) {
  const struct {
    long first;
    int rc;
  } cases[] = {{0, dos::kWriteFault}, {1, dos::kDiskFull}, {7, dos::kDiskFull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    script_ = Script{};
    script_.short_write_then_full = c.first;
    LinuxFileSystem fs(drives_, Conventions(false), calls_);
    Handle h = kNoHandle;
    const std::string name = "PART" + std::to_string(c.first);
    ASSERT_EQ(fs.CreateNew("X:\\" + name, h), dos::kOk);
    const std::string text(100, 'x');
    std::size_t done = 99;
    EXPECT_EQ(fs.Write(h, text.data(), text.size(), done), c.rc);
    EXPECT_EQ(done, static_cast<std::size_t>(c.first));
    // The Linux line names the file and the error the write met, not what
    // a look at its directory afterwards would guess.
    if (c.rc == dos::kDiskFull) {
      const HostPath where = fs.HostPathOf("X:\\", true);
      EXPECT_EQ(where.path, tmp_ / name);
      EXPECT_EQ(where.reason, "No space left on device");
    }
    EXPECT_EQ(fs.Close(h), dos::kOk);
    EXPECT_EQ(Contents(tmp_ / name), text.substr(0, done));
  }
}

// Every call that a signal may interrupt is met by EINTR before it
// succeeds, and every operation still gives what it gives uninterrupted.
TEST_F(LinuxCallsTest, EveryInterruptedCallIsMadeAgain) {
  std::filesystem::create_directories(tmp_ / "area");
  std::ofstream(tmp_ / "area/mh00001.bbs") << "message base";
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
    script_ = Script{};
    script_.interrupt = true;
    LinuxFileSystem fs(drives_, Conventions(unnamed), calls_);
    EXPECT_EQ(Store(fs, "stored", unnamed ? "X:\\2.MSG" : "X:\\1.MSG"), "");

    Handle h = kNoHandle;
    ASSERT_EQ(fs.Open("X:\\AREA\\MH00001.BBS", open_mode::kReadDenyNone, h), dos::kOk);
    char buffer[64] = {};
    std::size_t done = 0;
    EXPECT_EQ(fs.Read(h, buffer, sizeof buffer, done), dos::kOk);
    EXPECT_EQ(std::string(buffer, done), "message base");
    std::uint64_t size = 0;
    EXPECT_EQ(fs.FreshSize(h, size), dos::kOk);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(fs.Close(h), dos::kOk);

    std::vector<FindEntry> found;
    EXPECT_EQ(fs.Find("X:\\AREA\\*.BBS", attr::kAnyFile, found), dos::kOk);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "mh00001.bbs");
    EXPECT_EQ(fs.RemoveStaleTemporaries("X:\\"), 0);
  }
  EXPECT_EQ(Contents(tmp_ / "1.MSG"), "stored");
  EXPECT_EQ(Contents(tmp_ / "2.MSG"), "stored");
  // The calls that retry, each shown interrupted at least once. statx runs
  // where the size may be stale alone, and flock where the directory can be
  // locked: on this disk both do or are left out of the count.
  std::set<std::string> expected = {"openat", "pread", "pwrite", "fsync", "fcntl", "getdents64"};
  for (const char* maybe : {"openat2", "statx", "flock", "syncfs"})
    if (script_.calls.count(maybe) != 0) expected.insert(maybe);
  for (const std::string& name : expected) EXPECT_EQ(script_.interrupted.count(name), 1u) << name;
}

// A file opened for writing whose link count shows another name, as a
// FUSE mount reports it for a while after one was removed: refused, never
// written, and the Linux line says why; a read of it is no write, and opens.
TEST_F(LinuxCallsTest, AStaleLinkCountRefusesAWriteAndSaysWhy) {
  std::ofstream(tmp_ / "gleaner.dup") << "register";
  script_.stale_link_count = true;
  LinuxFileSystem fs(drives_, Conventions(false), calls_);
  Handle h = kNoHandle;
  EXPECT_EQ(fs.Open("X:\\GLEANER.DUP", open_mode::kReadWriteDenyAll, h), dos::kAccessRefused);
  const HostPath where = fs.HostPathOf("X:\\GLEANER.DUP", true);
  EXPECT_EQ(where.path, tmp_ / "gleaner.dup");
  EXPECT_NE(where.reason.find("2 hard links"), std::string::npos) << where.reason;
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", open_mode::kReadDenyNone, h), dos::kOk);
  EXPECT_EQ(fs.Close(h), dos::kOk);
}

// A root run on a file system that fixes the owner itself: the file is
// made all the same, and the refusal is told once, naming the directory.
TEST_F(LinuxCallsTest, ARefusedChangeOfOwnerIsToldOnceAndTheFileMade) {
  script_.as_root = true;
  script_.fchown_err = EPERM;
  LinuxFileSystem fs(drives_, Conventions(false), calls_);
  EXPECT_EQ(Store(fs, "as root", "X:\\1.MSG"), "");
  Handle h = kNoHandle;
  ASSERT_EQ(fs.CreateNew("X:\\GLEANER.DUP", h), dos::kOk);
  EXPECT_EQ(fs.Close(h), dos::kOk);
  EXPECT_EQ(script_.calls["fchown"], 2);
  EXPECT_EQ(Contents(tmp_ / "1.MSG"), "as root");
  EXPECT_EQ(fs.TakeOwnerRefusal(), tmp_.path() + ": " + std::strerror(EPERM));
  EXPECT_EQ(fs.TakeOwnerRefusal(), "");
}

// A directory whose flush fails: the names are not reported durable, and
// the Linux line tells the error the flush met, which no later look at the
// directory could see; one the file system cannot flush at all is no failure.
TEST_F(LinuxCallsTest, AFailedFlushOfADirectoryIsToldWithTheErrorItMet) {
  const struct {
    int err;
    int rc;
    const char* reason;
  } cases[] = {{EIO, dos::kWriteFault, "Input/output error"},
               {ENOSPC, dos::kDiskFull, "No space left on device"},
               {EINVAL, dos::kOk, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    script_ = Script{};
    script_.directory_fsync_err = c.err;
    LinuxFileSystem fs(drives_, Conventions(false), calls_);
    EXPECT_EQ(fs.SyncDirectory("X:\\"), c.rc);
    const HostPath where = fs.HostPathOf("X:\\", true);
    EXPECT_EQ(where.path, tmp_.path());
    EXPECT_EQ(where.reason, c.reason);
  }
}

// A read or a removal that fails: the Linux line names the file and the error
// the call met (a read a file server refuses for a while is waited out, not
// told).
TEST_F(LinuxCallsTest, AFailedReadOrRemovalIsToldWithTheErrorItMet) {
  const struct {
    const char* what;
    int read_err, unlink_err;
    int rc;
    const char* reason;
  } cases[] = {
      {"a read, I/O error", EIO, 0, dos::kReadFault, "Input/output error"},
      {"a read a server holds back", EAGAIN, 0, dos::kLockViolation, ""},
      {"a removal refused", 0, EPERM, dos::kAccessRefused, "Operation not permitted"},
      {"a removal of an open file refused", 0, EBUSY, dos::kWriteFault, "Device or resource busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script_ = Script{};
    std::ofstream(tmp_ / "DATA.BIN") << "data";
    LinuxFileSystem fs(drives_, Conventions(false), calls_);
    script_.read_err = c.read_err;
    script_.unlink_err = c.unlink_err;
    int rc = dos::kOk;
    if (c.read_err != 0) {
      Handle h = kNoHandle;
      ASSERT_EQ(fs.Open("X:\\DATA.BIN", open_mode::kReadDenyNone, h), dos::kOk);
      char buffer[4];
      std::size_t done = 0;
      rc = fs.Read(h, buffer, sizeof buffer, done);
      fs.Close(h);
    } else {
      rc = fs.Erase("X:\\DATA.BIN");
    }
    EXPECT_EQ(rc, c.rc);
    const HostPath where = fs.HostPathOf("X:\\DATA.BIN", c.read_err == 0);
    if (*c.reason != 0) {
      EXPECT_EQ(where.path, tmp_ / "DATA.BIN");
    }
    EXPECT_EQ(where.reason, c.reason);
    script_ = Script{};
    std::filesystem::remove(tmp_ / "DATA.BIN");
  }
}

}  // namespace
}  // namespace gleaner::platform
