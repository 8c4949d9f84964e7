// The DOS file services on Linux.
//
// Names: DOS paths in CP437. A drive letter maps to a host directory
// (GLEANER_DRIVE_<letter>; C: is "/" unless mapped elsewhere); a drive with
// no mapping does not exist (3). A name without a drive that does not begin
// with a separator, and a relative name on C: ("C:EZY"), is relative to C:'s
// current directory: the process's real current directory when it lies
// inside C:'s mapping, else C:'s root (as CurrentDirectory says). Other
// drives' current directory is their root. "." and ".." are resolved on the
// DOS name, before the disk is asked, and ".." at a drive's root stays
// there, so a name can never leave its drive's mapping.
//
// Each component is looked up by its exact host spelling (CP437 converted to
// UTF-8, then the raw CP437 bytes), else by an ASCII case-insensitive match
// among the directory's entries, the first in byte order winning. A path the
// user typed on the Linux side (NoteTypedPath) lends its spelling: it is
// tried before all of these. A new file gets its last component exactly as
// the program spells it (in UTF-8); if a case variant exists already, that
// entry is the file (DOS sees one).
//
// Every directory is walked by descriptor, each component opened relative
// to the one before it (platform/linux_walk.h), and the descriptor is what
// later opens, creates, links, erases and flushes in it use: no path is
// looked up twice. A directory walked is held for the run under its DOS
// spelling; one stat shows that its path still leads to it, else it is
// walked again, and a read takes it without that stat (a file missing
// there is looked for after a fresh walk).
//
// Links (platform/linux_links.h): every symbolic link on the way to a file
// or directory is followed only when it is the process's user's or root's,
// or its owner owns what it points to; a file opened with write access is
// never reached through a final symbolic link and must be a regular file
// with exactly one link. A refusal is kAccessRefused, and HostPathOf names
// the link and why.
//
// Owners: a file CreateTemporary makes while the process runs as root gets
// the owner and group of its directory, so that the stored messages and the
// register a root run creates stay usable by the BBS user.
//
// Sharing (platform/dos_sharing.h): EzyCom nodes in dosemu2 and behind
// Samba work on the same files at once, and both turn their record locks
// into open-file-description locks at the DOS offsets that every node read
// and write is checked against. So no Open locks a byte a DOS program can
// address, except a deny-all one. An open's share is held as 1-byte shared
// OFD locks at 2^32 + its slots (fcntl F_OFD_SETLK), the layout dosemu2
// 2.0pre9 keeps; the slots that refuse it are tested first
// (F_OFD_GETLK), under a non-blocking flock of the file's directory held for
// the test and the locks alone. A deny-all open with write access (the
// register) takes one exclusive lock over the whole file instead, which
// meets every other open and every record lock; so does each named
// temporary. OFD locks belong to
// the open, not to the process, so two opens inside one process conflict as
// two DOS opens do. A conflict is kAccessDenied (5), which the caller waits
// out; so is an open the file's server asks to try again later (a lease or
// oplock being broken: EWOULDBLOCK). A permission refusal, a directory or
// any other non-regular file is kAccessRefused (5 that no wait can cure).
//
// Reads: before each read on a handle not opened deny-all, its bytes are
// tested for another program's lock (F_OFD_GETLK, as dosemu2 and Samba test
// their clients' reads); a lock there is kLockViolation (33), nothing read.
// A file server that enforces locks itself and refuses the read (EACCES,
// EAGAIN) gives 33 too.
//
// Handles are the file descriptors themselves, kept in a table with the DOS
// access of their open: a handle not in the table is 6 and is never closed,
// and a read on a write-only handle (or a write on a read-only one) is 5, as
// in DOS. Descriptors are opened O_CLOEXEC. One thread.
//
// Positions: the table keeps each handle's file position; Seek only sets it
// (no system call) and every read and write is positioned (pread, pwrite),
// so a seek followed by a read is one system call. The descriptor's own
// offset is never used.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_sharing.h"
#include "platform/file_system.h"
#include "platform/linux_calls.h"
#include "platform/linux_listings.h"
#include "platform/linux_names.h"
#include "platform/linux_temporary.h"
#include "platform/linux_walk.h"

namespace gleaner::platform {

class LinuxFileSystem final : public FileSystem {
 public:
  // The drives of an environment: GLEANER_DRIVE_<letter>=/host/dir for each
  // letter A..Z that has a non-empty value; C: is "/" unless set. A relative
  // directory is taken against the current directory now. Values are host
  // bytes, used as they are (no character-set conversion).
  static DriveMap DrivesFromLookup(const std::function<std::optional<std::string>(std::string_view)>& lookup);
  // The same from an environment block such as `environ` (NAME=VALUE
  // entries, null-terminated); a null `envp` is an empty environment.
  static DriveMap DrivesFromEnvironment(char** envp);

  // How host files show as DOS entries.
  struct Conventions {
    // GLEANER_X_BITS=samba: a regular file with the other-execute bit is
    // hidden, one with the group-execute bit system, as Samba's "map hidden"
    // and "map system" make them. Off (Samba's defaults): only a leading dot
    // hides a file, and no regular file is system.
    bool execute_bits_as_attributes = false;
    // Stored messages and the register are made as files without a name
    // (O_TMPFILE) where the file system can: nothing half-written ever has a
    // name, and a crash leaves nothing behind. Off: every temporary is a
    // named ".gleaner-<pid>-<n>-<host>.tmp" file, as on file systems without them.
    // The program's conventions (ConventionsFromLookup) have it on.
    bool unnamed_temporaries = false;
    // The ways an unnamed file may get its name, tried in this order: its
    // descriptor (linkat AT_EMPTY_PATH: root, or a kernel that lets the
    // file's maker), its /proc/self/fd name. With neither it is copied to a
    // named temporary first. All by default; tests narrow them.
    bool link_by_descriptor = true;
    bool link_through_proc = true;
  };
  static Conventions ConventionsFromLookup(const std::function<std::optional<std::string>(std::string_view)>& lookup);
  static Conventions ConventionsFromEnvironment(char** envp);

  // `drives` as built by DrivesFromEnvironment; C: is added as "/" when
  // missing. Trailing slashes are dropped; relative directories are taken
  // against the current directory.
  explicit LinuxFileSystem(DriveMap drives);
  LinuxFileSystem(DriveMap drives, Conventions conventions);
  // Every system call made through `calls` (RealLinuxCalls() for the two
  // above), which must outlive the file system: tests hand in their own.
  LinuxFileSystem(DriveMap drives, Conventions conventions, const LinuxCalls& calls);
  // Closes every handle still open.
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  // Access = mode & 7 (0 read, 1 write, 2 read-write), sharing = (mode >>
  // 4) & 7 (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny
  // none); any other value gives 12, invalid access code. A shared lock
  // needs a readable descriptor and an exclusive one a writable one: a
  // write-only open is made read-write for its slots (refused if the file
  // system refuses that), and a write-only deny-all open stays write-only,
  // while the handle still allows only the DOS access. A writable descriptor is
  // never opened through a final symbolic link, and its file must be a
  // regular file with one link (checked under the lock, so that another
  // run's helper name is waited out); any other open follows a final link
  // only under the link rule. A refusal is kAccessRefused.
  int Open(std::string_view name, std::uint8_t mode, Handle& handle) override;
  // A new file ".gleaner-<pid>-<n>-<host>.tmp" (O_CREAT | O_EXCL, mode 0644 less the
  // umask; as root, owned by the directory's owner and group) in `dir`; `temp_name` is `dir` as given, a backslash if
  // it needs one, and that name. The leading dot makes it hidden to searches without the hidden bit, so no *.MSG scan
  // ever counts it. The handle holds an exclusive lock, which tells RemoveStaleTemporaries that it is in use.
  //
  // Where the directory is held and its file system makes files without a
  // name (Conventions::unnamed_temporaries), the file has none: `temp_name`
  // is then only this file system's name for it, LinkNew gives it its
  // first name through its descriptor, Erase of `temp_name`
  // forgets it, and no lock is needed (nothing can find it to clean it up).
  // Its descriptor outlives the handle's Close until it is linked or erased.
  int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) override;
  // Erases the ".gleaner-<pid>-<n>[-<host>].tmp" files of `dir` on which an
  // exclusive lock can be had (their creator is gone); one that is locked,
  // or where no lock can be taken at all, stays. One that names another
  // host is that machine's, whose locks may not show on a share: it goes
  // only once it is more than a day old.
  int RemoveStaleTemporaries(std::string_view dir) override;
  // O_CREAT | O_EXCL | O_NOFOLLOW in the directory walked (mode 0644 less
  // the umask; as root, owned by the directory's owner and group).
  int CreateNew(std::string_view name, Handle& handle) override;
  // link(2), never replacing: kFileExists when `to` or a case variant of it
  // exists. Where the file system has no hard links (EPERM, ENOTSUP,
  // EMLINK, ENOSYS), the file is renamed with RENAME_NOREPLACE instead:
  // then `from` is gone, and the caller's later Erase of it gives 2, which
  // it ignores. Different file systems (EXDEV) give 17.
  int LinkNew(std::string_view from, std::string_view to, bool exact = false) override;
  // link(2) to `to` as spelled: no case variant is looked for.
  // LinkNew as spelled: through the held descriptor of a temporary's own
  // directory where it can, else the way of a link that looks.
  int LinkExact(std::string_view from, std::string_view to);
  // fsync of the directory; best effort where the file system cannot sync
  // one (EINVAL, EROFS, ENOTSUP). A directory that cannot be opened (a
  // drop box, mode 1733, for a user who may not read it) is made durable by
  // syncfs on a file of its that this file system linked or created there,
  // or on any open handle on its file system; with none, the failure to
  // open it is the result: a flush not made is never reported as done.
  int SyncDirectory(std::string_view dir) override;

  int Seek(Handle handle, std::uint64_t position) override;
  int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) override;
  int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  int Size(Handle handle, std::uint64_t& size) override;
  // statx with AT_STATX_FORCE_SYNC where the size may be stale (the client
  // asks the server); on a local disk the same as Size.
  int FreshSize(Handle handle, std::uint64_t& size) override;
  int Sync(Handle handle) override;
  int Close(Handle handle) override;
  // Compares device and inode of the descriptor with those of the name.
  int IsNamedBy(Handle handle, std::string_view name, bool& same) override;
  int Erase(std::string_view name) override;
  int EraseExact(std::string_view name) override;

  // Attributes: a directory is kDirectory; a regular file is kArchive, plus
  // kReadOnly without owner write permission, kHidden with a name beginning
  // with '.'; with Conventions::execute_bits_as_attributes also kHidden with
  // S_IXOTH and kSystem with S_IXGRP. Any other kind of entry (a FIFO, a
  // socket, a device) is kSystem, so ordinary searches skip it.
  // Entries are stat'ed through symbolic links; a dangling link is skipped.
  // A pattern that names a directory itself ("C:\EZY\", "C:\EZY\.") matches
  // nothing (18).
  int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) override;
  int ForEachName(std::string_view pattern, const std::function<void(std::string_view)>& take) override;
  // Change notices (inotify) on the pattern's directory, where the file
  // system is a local one (NoticesEveryChange); null on any other.
  std::unique_ptr<NameWatch> WatchNames(std::string_view pattern) override;

  std::int64_t FreeSpace() override;
  // The process's current directory on C:, relative to C:'s mapping, a..z
  // upper-cased, host names converted from UTF-8 (raw bytes when not valid
  // UTF-8). A current directory outside C:'s mapping gives "C:\", where a
  // relative name then opens too, so FullPath names the file it opens.
  std::string CurrentDirectory() override;

  // The host path of `name` from the same walk that opens it: the first
  // directory that is missing (named as the user typed it, where it was
  // typed), not a directory, unreadable or a refused link gives its path
  // and the reason; else the file's path and, with `for_writing`, why it
  // (or its directory) cannot be written (a link, other names, permission)
  // or that the disk is full.
  HostPath HostPathOf(std::string_view name, bool for_writing) override;
  HostPath LookBeforeUse(std::string_view name, bool for_writing) override;
  std::string TakeOwnerRefusal() override;

  void NoteTypedPath(std::string_view path) override { names_.NoteTyped(path); }

  const DriveMap& Drives() const { return names_.Drives(); }

  // The directory's owner as the walk finds it (through links the rule allows).
  bool OwnerOf(std::string_view dir, std::uint32_t& uid, std::uint32_t& gid) override;
  // fstatfs of the directory walked: FUSE's magic number.
  bool OnFuseMount(std::string_view dir) override;
  // fstatfs of the directory walked: any kind but those whose every change
  // this machine's kernel sees (NoticesEveryChange).
  bool LocksMayStayHere(std::string_view dir) override;
  // From the kind of the file's file system, seen at the open.
  bool SizeMayBeStale(Handle handle) override;

 private:
  struct OpenFile {
    bool can_read = false;
    bool can_write = false;
    bool probe_reads = false;       // reads wait for other programs' locks (all but the whole-file lock's)
    bool size_may_be_stale = true;  // not on a local disk: Size may show a size a moment old
    std::uint64_t position = 0;     // where the next read or write goes
    bool identity_known = false;    // the file it was opened to, seen at the open
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The DOS name it was opened or made under and its host path: a write or
    // a flush that fails keeps its own error for the Linux line under them.
    std::string dos_name{};
    std::string host_path{};
  };
  // The drive letter of `name` (C: where it names none) when no host
  // directory maps it; 0 when one does.
  char UnmappedDrive(std::string_view name) const;
  // Keeps the error `err` that a read, write or flush of `file` met, for HostPathOf.
  void NoteFileFailure(const OpenFile& file, int err);
  // The removal of `name` (host `path`) failed with `err`: kept for the
  // Linux line; the DOS error.
  int ErasureFailed(std::string_view name, const std::string& path, int err);

  // The table entry of `handle`, or null when it is not one of ours.
  const OpenFile* Entry(Handle handle) const;
  OpenFile* MutableEntry(Handle handle);

  // Tests the slots that refuse `share` and takes those it holds on `fd`,
  // a file in `dir`, under the flock of `dir`'s descriptor (the walk's,
  // held for the run) that makes the test and the locks one step: 0,
  // kAccessDenied on a conflict, or the DOS result of a lock the file
  // system cannot give.
  int TakeShare(int fd, const host_walk::Directory& dir, const dos_sharing::Share& share);

  // A file this file system made or linked in each host directory, by its
  // name there: what SyncDirectory can syncfs when it cannot read the directory.
  void Remember(const std::string& dir, const std::string& name);

  // HostPathOf for a mapped drive: the walk's stop, else the file's reason.
  void Look(std::string_view name, bool for_writing, HostPath& out);
  // Why the last open or creation that failed on `name` failed, as it
  // happened: a later look may find a path flipped back meanwhile, so
  // HostPathOf tells this one. NoteStop takes the walk's stop.
  void NoteFailure(std::string_view name, std::string path, std::string reason);
  void NoteStop(std::string_view name);
  std::string failed_name_;
  std::string failed_dir_;  // the DOS directory `failed_name_` lies in, up to its last separator
  HostPath failed_where_;

  // Gives the unnamed temporary `t` the name `to_host` in the directory
  // `to`, never replacing; 0 or errno.
  int LinkUnnamed(const LinuxTemporary& t, const host_walk::Directory& to, const std::string& to_host);
  // Gives the file `from` the new name `to` (each relative to its
  // directory's descriptor), never replacing: a hard link, else a rename that
  // never replaces, else a reserved name renamed over; 0 or errno.
  int CommitName(int from_dir, const std::string& from, const host_walk::Directory& to_dir, const std::string& to);
  enum class CommitWay { kLink, kNoReplaceRename, kReserveAndRename };
  std::map<std::uint64_t, CommitWay> commit_ways_;  // device -> the way its file system takes

  const LinuxCalls& calls_;
  host_names::Resolver names_;
  host_names::KeptListings listings_;
  Conventions conventions_;
  std::map<std::uint64_t, std::int64_t> kinds_;  // device -> its file system's f_type (-1 unknown)
  // The f_type of `device`'s file system, asked through `fd` the first time.
  std::int64_t KindOf(std::uint64_t device, int fd);
  // Keeps `kind` as `device`'s, in a table of a few devices.
  void RememberKind(std::uint64_t device, std::int64_t kind);
  // The same for the DOS directory `dir`, walked (or held); -1 when unknown.
  std::int64_t KindOfDirectory(std::string_view dir);
  // DOS name -> the temporary; a temporary dropped (the table is full, or
  // it was erased) takes its unnamed file with it.
  std::map<std::string, LinuxTemporary> temporaries_;
  std::map<Handle, OpenFile> open_;
  std::map<std::string, std::string> made_in_;  // host directory -> the name of a file made there
  unsigned temp_counter_ = 0;
  std::string temp_pid_;   // "<pid>-", for the temporary names
  std::string temp_host_;  // this machine's name in them, asked once (TemporaryHost)
  const std::string& TemporaryHost();
  // How an unnamed file gets its name, learnt from the first that does.
  enum class UnnamedLink {
    kNotYetKnown,
    kByDescriptor,  // linkat with AT_EMPTY_PATH
    kThroughProc,   // linkat of its /proc/self/fd name
    kNone,          // neither, or no O_TMPFILE: temporaries get names from the start
  };
  UnnamedLink unnamed_link_ = UnnamedLink::kNotYetKnown;
  // The first refused fchown of a root run: "<host dir>: <reason>", and
  // whether it was told.
  std::string owner_refused_;
  bool owner_refusal_told_ = false;
  // Gives the file `fd`, made in the host directory `dir`, the owner
  // uid:gid; a refusal is kept for TakeOwnerRefusal.
  void GiveOwner(int fd, const std::string& dir, std::uint32_t uid, std::uint32_t gid);
  // ".gleaner-<pid>-<n>-<host>.tmp" with the next n.
  std::string NextTemporaryName();
  // Whether the run is root's, asked at the first file it makes: the files a
  // root run makes take their directory's owner.
  bool Root();
  int root_ = -1;       // -1 not asked yet
  gid_t root_gid_ = 0;  // the group a root run's new file has unless its directory says otherwise
};

}  // namespace gleaner::platform
