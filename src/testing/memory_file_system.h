// DOS file services held in memory: the fast double of unit tests and fuzz
// targets. It keeps the contract of file_system.h and behaves as
// LinuxFileSystem does where that contract leaves room.
//
// Names: DOS paths resolved as LinuxFileSystem resolves them. A name without
// a drive is on the current drive; a relative name on the current drive is
// relative to the current directory ("C:\" unless set), on another drive to
// its root. "." and ".." are resolved on the name; ".." at a root stays
// there. Components are matched without regard to the case of a..z; an
// entry keeps the spelling it was created with. A component holding a NUL
// byte or longer than 255 bytes names nothing (no host file can have it).
// Drive C: exists from the start; another drive exists once a helper has
// put something on it.
//
// Files: the bytes of a file belong to the file, not to its names: LinkNew
// adds a name to the same bytes, Erase removes a name, and an open handle
// keeps working on a file whose last name is gone (as on Linux). Attributes
// (read-only, hidden, system) belong to the file too; a name beginning with
// '.' is hidden besides.
//
// Sharing: every Open holds its share slots (platform/dos_sharing.h) and is
// refused by the slots other opens hold, as LinuxFileSystem's locks do; a
// deny-all open with write access holds the whole file, refused by any other
// open and by any bytes another program holds locked (LockBytes). Two opens conflict as two
// DOS opens do, whoever holds them. A read on a handle not opened deny-all
// of bytes another program holds locked gives kLockViolation.
// CreateTemporary takes no lock: RemoveStaleTemporaries asks the handles.
//
// Handles are numbered from 5 up and never reused, so a stale handle is
// always 6, never another file. One thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_conventions.h"
#include "platform/dos_sharing.h"
#include "platform/file_system.h"

namespace gleaner::platform {

class MemoryFileSystem final : public FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::uint64_t kDefaultCapacity = 256u << 20;

  MemoryFileSystem();

  // ---- helpers for tests: no DOS calls, no locks are checked -------------
  // Names are resolved as the services resolve them; missing directories
  // (and the drive) are made on the way. False when the name cannot be a
  // file (it ends in a separator, "." or "..", a directory holds it, a
  // file stands where a directory is needed, or a component names nothing).
  // An existing file gets the new bytes in place: its open handles see them,
  // as when another program rewrites a file.
  bool PutFile(std::string_view name, std::span<const std::uint8_t> bytes);
  bool PutFile(std::string_view name, std::string_view bytes);
  // Appends to a file, creating it when absent (another program growing it).
  bool AppendFile(std::string_view name, std::span<const std::uint8_t> bytes);
  // The whole file, nullopt when no file has that name.
  std::optional<Bytes> GetFile(std::string_view name) const;
  std::optional<std::string> GetText(std::string_view name) const;
  // Makes a directory and every missing one above it; true when it exists.
  bool MakeDirectory(std::string_view name);
  // Sets the read-only, hidden and system bits of a file (other bits are
  // ignored); false when no file has that name.
  bool SetAttributes(std::string_view name, std::uint8_t attributes);
  // Another program locks `length` bytes of the file from `start`, as an
  // EzyCom node locks a record; false when no file has that name.
  // UnlockBytes lets go of every lock it took on the file.
  bool LockBytes(std::string_view name, std::uint64_t start, std::uint64_t length);
  bool UnlockBytes(std::string_view name);
  // The names of every entry of a directory as spelt, hidden ones too, in
  // byte order; empty when there is no such directory.
  std::vector<std::string> Entries(std::string_view directory) const;

  // What FreeSpace reports; above 2^31 - 1 counts as 2^31 - 1 (default).
  void SetFreeSpace(std::int64_t bytes) { free_space_ = bytes > kFreeSpaceCap ? kFreeSpaceCap : bytes; }
  // The current directory, a DOS path (relative to C:\), made if missing.
  void SetCurrentDirectory(std::string_view directory);
  // The bytes all files may hold together (default 256 MiB): a write that
  // would pass it writes what fits and gives kDiskFull. It also keeps a
  // write at a huge position from taking all memory.
  void SetCapacity(std::uint64_t bytes) { capacity_ = bytes; }
  // How many handles may be open at once (default: no limit); one more open
  // or create gives kTooManyOpenFiles.
  void SetHandleLimit(std::size_t handles) { handle_limit_ = handles; }
  std::size_t OpenHandleCount() const { return open_.size(); }

  // ---- FileSystem ----------------------------------------------------------
  // Access = mode & 7 (0 read, 1 write, 2 read-write), sharing = (mode >>
  // 4) & 7 (0 to 4); others give 12. A read-only file opened for writing,
  // or a directory, gives kAccessRefused.
  int Open(std::string_view name, std::uint8_t mode, Handle& handle) override;
  // A new file ".gleaner-<n>.tmp" in `dir`; `temp_name` is `dir` as given, a
  // backslash if it needs one, and that name.
  int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) override;
  int CreateNew(std::string_view name, Handle& handle) override;
  int LinkNew(std::string_view from, std::string_view to, bool exact = false) override;
  // Erases the ".gleaner-<n>.tmp" files of `dir` that no handle has open.
  int RemoveStaleTemporaries(std::string_view dir) override;
  // Names in memory are as durable as they get once made: 0 for a
  // directory that exists, 3 for one that does not.
  int SyncDirectory(std::string_view dir) override;
  // A position past the end is allowed: a read there gets nothing, a write
  // fills the gap with zeros.
  int Seek(Handle handle, std::uint64_t position) override;
  // A read on a handle opened without read access (a write on one without
  // write access) gives kAccessRefused, as in DOS.
  int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) override;
  int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  int Size(Handle handle, std::uint64_t& size) override;
  int Sync(Handle handle) override;
  int Close(Handle handle) override;
  int IsNamedBy(Handle handle, std::string_view name, bool& same) override;
  int Erase(std::string_view name) override;
  int EraseExact(std::string_view name) override;
  // Attributes: a directory is kDirectory; a file kArchive plus its own
  // bits. A pattern that names a directory itself matches nothing (18).
  // Entries come in byte order of their names.
  int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) override;
  std::int64_t FreeSpace() override { return free_space_; }
  std::string CurrentDirectory() override { return current_directory_; }

 private:
  struct FileData {
    Bytes bytes;
    std::uint8_t attributes = 0;                                         // kReadOnly, kHidden, kSystem
    std::array<int, dos_sharing::kSlots> slots{};                        // the opens that hold each share slot
    bool exclusive_lock = false;                                         // a deny-all open holds the file
    std::vector<std::pair<std::uint64_t, std::uint64_t>> foreign_locks;  // another program's (start, length)
  };
  struct Node {
    std::string name;                // the last component as spelt
    std::shared_ptr<FileData> file;  // null for a directory
  };
  struct OpenFile {
    std::shared_ptr<FileData> file;
    std::uint64_t position = 0;
    bool can_read = false;
    bool can_write = false;
    enum class Lock { kNone, kShared, kExclusive } lock = Lock::kNone;
    std::uint8_t slots = 0;  // the share slots a kShared open holds
  };
  // A name made absolute: its drive, the directories on the way, and its
  // last component (empty when the name names a directory).
  struct Path {
    char drive = 'C';
    std::vector<std::string> dirs;
    std::string last;
  };
  // Where a name leads on the disk as it stands.
  struct Location {
    int error = 0;        // a DOS error for the directories, 0 when they exist
    std::string dir_key;  // key of the directory that holds the last component
    std::string last;     // the last component as spelt; empty for a directory
    std::string key;      // key of the last component; empty for a directory
  };

  // Keys are full DOS paths with a..z upper-cased: "C:\" for a root, then
  // "C:\EZY", "C:\EZY\CONFIG.EZY".
  static std::string ChildKey(const std::string& dir_key, std::string_view name);
  static std::string RootKey(char drive);

  Path Absolute(std::string_view name, bool as_directory) const;
  Location Locate(std::string_view name, bool as_directory) const;
  // Makes the drive and the directories of `path`; false when a file is in
  // the way or a component names nothing.
  bool MakeDirectories(const Path& path, std::string& dir_key);
  const Node* FindNode(const std::string& key) const;
  FileData* FindFile(std::string_view name) const;
  // The file a helper writes: found, or made with its directories.
  FileData* FileForHelper(std::string_view name);
  int NewHandle(std::shared_ptr<FileData> file, bool can_read, bool can_write, OpenFile::Lock lock, Handle& handle,
                std::uint8_t slots = 0);
  OpenFile* Entry(Handle handle);
  std::uint64_t StoredBytes() const;

  std::map<std::string, Node> nodes_;
  std::map<Handle, OpenFile> open_;
  Handle next_handle_ = 5;
  unsigned temp_counter_ = 0;
  std::string current_directory_ = "C:\\";
  std::int64_t free_space_ = kFreeSpaceCap;
  std::uint64_t capacity_ = kDefaultCapacity;
  std::size_t handle_limit_ = static_cast<std::size_t>(-1);
};

}  // namespace gleaner::platform
