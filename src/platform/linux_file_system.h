// The DOS file services on Linux.
//
// Names: DOS paths in CP437. A drive letter maps to a host directory
// (GLEANER_DRIVE_<letter>; C: is "/" unless mapped elsewhere); a drive with
// no mapping does not exist (3). A name without a drive that does not begin
// with a separator is relative to the process's real current directory, and
// so is a relative name on C: ("C:EZY"): the current directory of C: is the
// process's. Other drives' current directory is their root. "." and ".."
// are resolved on the DOS name, before the disk is asked, and ".." at a
// drive's root stays there, so a name can never leave its drive's mapping.
//
// Each component is looked up by its exact host spelling (CP437 converted to
// UTF-8, then the raw CP437 bytes), else by an ASCII case-insensitive match
// among the directory's entries, the first in byte order winning. A new file
// gets its last component exactly as the program spells it (in UTF-8);
// if a case variant exists already, that entry is the file (DOS sees one).
// A directory that took such a match to find is remembered, and used again
// for the same DOS spelling for as long as it is still a directory.
//
// Sharing: every Open takes a whole-file open-file-description lock
// (fcntl F_OFD_SETLK), shared for deny-none and compatibility opens,
// exclusive for deny-read-and-write ones, never waiting. OFD locks belong to
// the open, not to the process, so two opens inside one process conflict as
// two DOS opens do. A conflict is kAccessDenied (5), which the caller waits
// out; a permission refusal, a directory or any other non-regular file is
// kAccessRefused (5 that no wait can cure).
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

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace gleaner::platform {

// Drive letter 'A'..'Z' -> host directory (an absolute path).
using DriveMap = std::map<char, std::string>;

// Host directories that a case-insensitive walk found, by the DOS spelling
// of their components (with the root they were walked from).
using WalkCache = std::unordered_map<std::string, std::string>;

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

  // `drives` as built by DrivesFromEnvironment; C: is added as "/" when
  // missing. Trailing slashes are dropped; relative directories are taken
  // against the current directory.
  explicit LinuxFileSystem(DriveMap drives);
  // Closes every handle still open.
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  // Access = mode & 7 (0 read, 1 write, 2 read-write; other values give 12,
  // invalid access code). Sharing = (mode >> 4) & 7: 1 (deny read and
  // write) takes an exclusive lock, every other value a shared one. An OFD
  // lock needs the matching descriptor access (shared: readable, exclusive:
  // writable); the modes in use (0x40, 0x42, 0x11) have it, and for any
  // other the descriptor is opened read-write (refused if the file system
  // refuses that) while the handle still allows only the DOS access.
  int Open(std::string_view name, std::uint8_t mode, Handle& handle) override;
  // A new file ".gleaner-<pid>-<n>.tmp" (O_CREAT | O_EXCL, mode 0644 less the
  // umask) in `dir`; `temp_name` is `dir` as given, a backslash if it needs
  // one, and that name. The leading dot makes it hidden to searches without
  // the hidden bit, so no *.MSG scan ever counts it. The handle holds an
  // exclusive lock, which tells RemoveStaleTemporaries that it is in use.
  int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) override;
  // Erases the ".gleaner-<pid>-<n>.tmp" files of `dir` on which an exclusive
  // lock can be had (their creator is gone); one that is locked, or where
  // no lock can be taken at all, stays.
  int RemoveStaleTemporaries(std::string_view dir) override;
  // link(2), never replacing: kFileExists when `to` or a case variant of it
  // exists. Where the file system has no hard links (EPERM, ENOTSUP,
  // EMLINK, ENOSYS), the file is renamed with RENAME_NOREPLACE instead:
  // then `from` is gone, and the caller's later Erase of it gives 2, which
  // it ignores. Different file systems (EXDEV) give 17.
  int LinkNew(std::string_view from, std::string_view to) override;
  // fsync of the directory; best effort where the file system cannot sync one.
  int SyncDirectory(std::string_view dir) override;

  int Seek(Handle handle, std::uint64_t position) override;
  int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) override;
  int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  int Size(Handle handle, std::uint64_t& size) override;
  int Sync(Handle handle) override;
  int Close(Handle handle) override;
  int Erase(std::string_view name) override;

  // Attributes: a directory is kDirectory; a regular file is kArchive, plus
  // kReadOnly without owner write permission, kHidden with S_IXOTH or a name
  // beginning with '.', kSystem with S_IXGRP; any other kind of entry (a
  // FIFO, a socket, a device) is kSystem, so ordinary searches skip it.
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
  // UTF-8). A current directory outside C:'s mapping gives "C:\".
  std::string CurrentDirectory() override;
  // dos_path::Expand against CurrentDirectory(). When the process's current
  // directory lies outside C:'s mapping, a relative name still opens in the
  // real current directory while FullPath places it under "C:\".
  std::string FullPath(std::string_view name) override;

  // Walks `name` as Locate does, without the cache: the first directory
  // that is missing, not a directory or unreadable gives its path and
  // strerror; else the file's path and, with `for_writing`, why it (or its
  // directory) cannot be written or that the disk is full.
  HostPath HostPathOf(std::string_view name, bool for_writing) override;

  const DriveMap& Drives() const { return drives_; }

 private:
  struct OpenFile {
    bool can_read = false;
    bool can_write = false;
    std::uint64_t position = 0;  // where the next read or write goes
  };

  // The table entry of `handle`, or null when it is not one of ours.
  const OpenFile* Entry(Handle handle) const;
  OpenFile* MutableEntry(Handle handle);

  DriveMap drives_;
  std::map<Handle, OpenFile> open_;
  WalkCache walked_;
  unsigned temp_counter_ = 0;
};

}  // namespace gleaner::platform
