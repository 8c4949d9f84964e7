// DOS file services. Names are DOS paths in CP437 (an optional drive "X:",
// components separated by '\' or '/', "." and "..", matched without regard to
// the case of a..z); every result is a DOS error code, 0 for success.
// Abstract so it can be replaced by fault-injecting doubles in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace gleaner::platform {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// DOS error codes the services return.
namespace dos {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;  // a sharing (lock) conflict: waiting may cure it
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kInvalidAccessCode = 12;  // an open-mode byte with access above 2
inline constexpr int kSeekError = 25;          // a position the file system cannot seek to
inline constexpr int kLockViolation = 33;      // a read of bytes another program holds locked: waiting may cure it
inline constexpr int kFileExists = 80;
inline constexpr int kReadPastEnd = 100;  // a record read short
inline constexpr int kDiskFull = 101;
inline constexpr int kFileNotOpen = 103;
// Access denied by the file system's permissions, or a directory where a
// file was expected: DOS code 5, but no wait can cure it.
inline constexpr int kAccessRefused = 0x105;
// The DOS code of any result (kAccessRefused is 5).
constexpr int Code(int result) { return result & 0xFF; }
}  // namespace dos

// DOS open-mode bytes in use.
namespace open_mode {
inline constexpr std::uint8_t kReadDenyNone = 0x40;
inline constexpr std::uint8_t kReadWriteDenyNone = 0x42;
inline constexpr std::uint8_t kWriteDenyAll = 0x11;
// Deny-all too, and readable: the register save reads the file again under
// its lock before it appends.
inline constexpr std::uint8_t kReadWriteDenyAll = 0x12;

// The sharing modes, bits 4-6 of an open-mode byte.
enum class Sharing : std::uint8_t { kCompatibility = 0, kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3, kDenyNone = 4 };

// What an open-mode byte asks for: its access (bits 0-2: 0 read, 1 write,
// 2 both) and its sharing (bits 4-6: 0 to 4; bit 7, "not inherited", means
// nothing here). Any other access or sharing is no valid mode (DOS's 12).
struct Request {
  bool valid = false;
  bool can_read = false;
  bool can_write = false;
  bool exclusive = false;  // deny all: no other open of the file at all
  Sharing sharing = Sharing::kCompatibility;
};

constexpr Request Decode(std::uint8_t mode) {
  const int access = mode & 7;
  const int sharing = (mode >> 4) & 7;
  return {access <= 2 && sharing <= 4, access != 1, access != 0, sharing == 1, static_cast<Sharing>(sharing & 7)};
}
}  // namespace open_mode

// Directory entry attribute bits, and search attributes built from them.
namespace attr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
inline constexpr std::uint8_t kAnyFile = 0x3F;
}  // namespace attr

struct FindEntry {
  std::string name;  // CP437, as the directory holds it
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
};

// Where a DOS name leads on the host: for the line that tells a sysop what
// to fix after a DOS line that names only the DOS path.
struct HostPath {
  char unmapped_drive = 0;  // 'A'..'Z': the name's drive has no host directory
  std::string path;         // the host path tried, as far as it resolves (host bytes)
  std::string reason;       // the system's reason it cannot be used; empty when none shows
};

// Tells for certain whether anyone else changed the names of one directory
// that match one pattern: so that what one search of a directory found can
// serve again for as long as only this program's own new names came in.
class NameWatch {
 public:
  virtual ~NameWatch() = default;
  // This program gives a file the name `name` (the last component, as
  // spelled for LinkNew) in the directory: its coming is no change.
  virtual void Expect(std::string_view name) = 0;
  // Asked just before this program links a name there: false when a change
  // by others is already certain, or cannot be ruled out, up to now. A
  // watch whose look after the link covers the time before it too says
  // true without looking.
  virtual bool Linking() { return true; }
  // This program is done changing the directory for now (its temporary
  // made, or its temporary's name removed after a link): where its own
  // changes cannot be told from others' (a change stamp), the look after
  // them is taken now.
  virtual void OwnChangesDone() {}
  // True where a proof stands for the moment it was read only, so that each
  // number is proved afresh; false where a look after a link covers
  // everything up to the next look (notices queue up).
  virtual bool LooksAtEachNumber() const { return false; }
  // True only when it is certain that, since the watch began or since the
  // last call, no matching name came, went or changed its attributes other
  // than those expected. False otherwise, and for good once the watch
  // cannot follow the directory any more (it was removed or moved).
  virtual bool Unchanged() = 0;
};

// A new call needs its row in the test doubles' list of calls
// (GLEANER_FILE_SYSTEM_CALLS), which a test holds against this class.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Explains `name` after a failure: the drive without mapping, or the host
  // path (up to the first component that is missing or unusable) and the
  // system's reason. `for_writing`: whether a file is to be created or
  // written there. An empty result when the file system cannot say.
  virtual HostPath HostPathOf(std::string_view name, bool for_writing) {
    (void)name;
    (void)for_writing;
    return {};
  }
  // Once a run: the directory (host path) and the system's reason where a
  // root run could not give a file it made the directory's owner, so that
  // the file stays root's; empty when that never happened (or was told).
  virtual std::string TakeOwnerRefusal() { return {}; }
  // The same asked before any use, with no failure to explain: what a use
  // of `name` would meet now; an empty reason when nothing stands in its way.
  virtual HostPath LookBeforeUse(std::string_view name, bool for_writing) { return HostPathOf(name, for_writing); }

  // The owner and group of the directory `dir` (a DOS path), found by the
  // walk that opens its files: what a run that starts as root acts as.
  // False when the directory cannot be looked at, or the file system keeps
  // no owners.
  virtual bool OwnerOf(std::string_view dir, std::uint32_t& uid, std::uint32_t& gid) {
    (void)dir;
    uid = gid = 0;
    return false;
  }

  // Whether the directory `dir` (a DOS path) is on a FUSE mount, whose
  // byte-range locks and share modes stay on the machine that takes them:
  // those of EzyCom nodes on other machines never reach this program there.
  virtual bool OnFuseMount(std::string_view dir) {
    (void)dir;
    return false;
  }
  // Whether byte-range locks on the files of `dir` may stay on this
  // machine: any file system but a local disk's (FUSE, network file
  // systems, one of unknown kind). A run lock there needs a file of its own.
  virtual bool LocksMayStayHere(std::string_view dir) {
    (void)dir;
    return false;
  }

  // `path` came from the Linux side (the command line, an environment value)
  // as the user typed it, before the program upper-cases it: names derived
  // from it are looked up in that spelling first, and a Linux line names a
  // missing part of it as typed. A file system without case ignores it.
  virtual void NoteTypedPath(std::string_view path) { (void)path; }

  // Opens an existing file with a DOS open-mode byte, never waiting. Two
  // opens of one file, whoever holds them, conflict as DOS's file sharing
  // says (platform/dos_sharing.h); a deny-all open with write access
  // excludes every other open and every lock of another program. A conflict, or a file that its
  // server asks to be tried again later, gives kAccessDenied; a permission
  // refusal or a directory gives kAccessRefused; a missing file 2, a
  // missing directory 3, too many open files 4, an invalid mode 12.
  virtual int Open(std::string_view name, std::uint8_t mode, Handle& handle) = 0;
  // Creates a new file under a fresh hidden name in directory `dir` (a DOS
  // directory path, "" for the current directory), open for writing. Sets
  // `temp_name` to its full DOS name.
  virtual int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) = 0;
  // Creates `name` as a new empty file, open for writing, never replacing:
  // kFileExists when it, or a name that differs only in case, exists. For a
  // file with nothing to write yet (a new register): it needs no helper
  // name, so none is left behind where a file system keeps the name of an
  // open file that was unlinked. The name survives a crash only after
  // SyncDirectory of its directory.
  virtual int CreateNew(std::string_view name, Handle& handle) = 0;
  // Gives the file `from` the additional name `to`, never replacing an
  // existing file: kFileExists when `to` exists. The new name survives a
  // crash only after SyncDirectory of its directory. `exact`: the caller
  // knows no other spelling of `to` exists (from a directory listing that a
  // NameWatch proves current), so `to` may be checked as spelled only, by
  // the link itself; a file system may look for the other spellings all the
  // same.
  virtual int LinkNew(std::string_view from, std::string_view to, bool exact = false) = 0;
  // Makes the names in directory `dir` ("" the current directory) durable:
  // 0 only once they are, else the DOS error (3 for a missing directory).
  // No default: a file system that cannot tell must not answer that it did.
  virtual int SyncDirectory(std::string_view dir) = 0;

  // Erases the files that CreateTemporary made in `dir` ("" the current
  // directory) and that no open holds any more: those a killed process left
  // behind. Nothing else is touched. Returns how many were erased.
  virtual int RemoveStaleTemporaries(std::string_view dir) {
    (void)dir;
    return 0;
  }

  // Positions at byte `position` (from the start).
  virtual int Seek(Handle handle, std::uint64_t position) = 0;
  // Reads up to `count` bytes; `done` is what was read (short at the end of
  // the file, which is not an error here). On a handle not holding the whole
  // file (which a deny-all open with write access holds), bytes of the
  // range that another program holds locked give
  // kLockViolation with nothing read and the position unchanged.
  virtual int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) = 0;
  // Writes `count` bytes; `done` is what was written. Disk full gives 101.
  virtual int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) = 0;
  virtual int Size(Handle handle, std::uint64_t& size) = 0;
  // The size as the file's server has it now, past what a client keeps of
  // it (a FUSE or network client may show a size a second old, and read no
  // further): for the moments a size decides what is read at all.
  virtual int FreshSize(Handle handle, std::uint64_t& size) { return Size(handle, size); }
  // Whether Size may show the handle's file a moment old (its file system
  // is no local disk's), so that FreshSize is worth its call.
  virtual bool SizeMayBeStale(Handle handle) {
    (void)handle;
    return false;
  }
  // Flushes the file's data to the disk.
  virtual int Sync(Handle handle) = 0;
  // Closes and releases the file's lock. A handle that is not open gives 6.
  virtual int Close(Handle handle) = 0;
  // Whether `name` still leads to the file `handle` holds: `same` is false
  // when another file was renamed over the name or made anew at it, or the
  // name leads nowhere (a missing file or directory is no error here). 0, 6
  // for a handle that is not open, or the DOS error of the name's lookup.
  virtual int IsNamedBy(Handle handle, std::string_view name, bool& same) = 0;
  virtual int Erase(std::string_view name) = 0;
  // Erases `name` only where it is spelled so: another spelling of it is
  // another writer's file and stays. 2 when the name as spelled is missing.
  virtual int EraseExact(std::string_view name) = 0;

  // Directory search: `pattern` is a DOS path whose last component may hold
  // '*' and '?'. Entries that are hidden, system or directories are returned
  // only when `search_attributes` has their bit. 0 when something was found,
  // else 18 (nothing matched), 3 (the directory does not exist) or 2.
  virtual int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) = 0;
  // Hands `take` each name a search for `pattern` with every attribute would
  // find, in no particular order, without asking the disk for any entry's
  // attributes and without keeping the names: cheap in a directory of
  // thousands of stored messages. Results as Find's.
  virtual int ForEachName(std::string_view pattern, const std::function<void(std::string_view)>& take) {
    std::vector<FindEntry> found;
    const int rc = Find(pattern, attr::kAnyFile, found);
    for (const FindEntry& e : found) take(e.name);
    return rc;
  }

  // Starts a NameWatch of the names matching `pattern` (a DOS path whose
  // last component may hold '*' and '?'). Null where no watch can prove
  // that nothing changed (a network share, whose changes by other machines
  // send no notice; no notices at all): the caller searches every time.
  virtual std::unique_ptr<NameWatch> WatchNames(std::string_view pattern) {
    (void)pattern;
    return nullptr;
  }

  // Free bytes on the current directory's file system, capped at 2^31 - 1;
  // -1 when it cannot be read, or the file system reports no size at all.
  virtual std::int64_t FreeSpace() = 0;
  // The current directory in DOS form, e.g. "C:\HOME\SYSOP" ("C:\" at the root).
  virtual std::string CurrentDirectory() = 0;
  // Full-path expansion against CurrentDirectory: drive, current directory,
  // "." and "..", a..z upper-cased; a bare drive gets its backslash; a
  // trailing backslash stays.
  std::string FullPath(std::string_view name) { return dos_path::Expand(name, CurrentDirectory()); }
};

}  // namespace gleaner::platform
