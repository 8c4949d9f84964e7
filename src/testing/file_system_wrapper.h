// A FileSystem that hands every call to another one: the base of the
// doubles, so that each overrides only the calls it changes. ForEachName is
// left to the base class, which goes through Find: a double's Find sees
// every directory search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace gleaner::platform {

// Keeps no state beyond a reference to the target, so arguments, return codes and output
// parameters pass through unchanged in both directions. Handles are the target's own: what Open,
// CreateTemporary or CreateNew fills in goes back to the same target in Read, Write, Sync or
// Close. Wrappers can be stacked, since a target may itself be a wrapper. A call the target makes
// on itself stays inside the target and doesn't reach an override in a double.
class FileSystemWrapper : public FileSystem {
 public:
  // The target is borrowed, not copied, and must outlive the wrapper.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  // Lets a double or a test reach the layer beneath, going past the overrides of this object.
  FileSystem& target() { return target_; }

  HostPath HostPathOf(std::string_view name, bool for_writing) override {
    return target_.HostPathOf(name, for_writing);
  }
  HostPath LookBeforeUse(std::string_view name, bool for_writing) override {
    return target_.LookBeforeUse(name, for_writing);
  }
  std::string TakeOwnerRefusal() override { return target_.TakeOwnerRefusal(); }
  bool OnFuseMount(std::string_view dir) override { return target_.OnFuseMount(dir); }
  bool LocksMayStayHere(std::string_view dir) override { return target_.LocksMayStayHere(dir); }
  bool SizeMayBeStale(Handle handle) override { return target_.SizeMayBeStale(handle); }
  bool OwnerOf(std::string_view dir, std::uint32_t& uid, std::uint32_t& gid) override {
    return target_.OwnerOf(dir, uid, gid);
  }
  void NoteTypedPath(std::string_view path) override { target_.NoteTypedPath(path); }
  // A double that hands out handles of its own here must also override the calls that take a
  // handle, or the target will be given one it never issued.
  int Open(std::string_view name, std::uint8_t mode, Handle& handle) override {
    return target_.Open(name, mode, handle);
  }
  int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) override {
    return target_.CreateTemporary(dir, handle, temp_name);
  }
  int CreateNew(std::string_view name, Handle& handle) override { return target_.CreateNew(name, handle); }
  // Default arguments follow the static type of the caller's expression, so this one should match
  // the base's. Passing exact on explicitly keeps the target's default out of play.
  int LinkNew(std::string_view from, std::string_view to, bool exact = false) override {
    return target_.LinkNew(from, to, exact);
  }
  int SyncDirectory(std::string_view dir) override { return target_.SyncDirectory(dir); }
  int RemoveStaleTemporaries(std::string_view dir) override { return target_.RemoveStaleTemporaries(dir); }
  int Seek(Handle handle, std::uint64_t position) override { return target_.Seek(handle, position); }
  int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) override {
    return target_.Read(handle, buffer, count, done);
  }
  int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) override {
    return target_.Write(handle, buffer, count, done);
  }
  int Size(Handle handle, std::uint64_t& size) override { return target_.Size(handle, size); }
  int Sync(Handle handle) override { return target_.Sync(handle); }
  int Close(Handle handle) override { return target_.Close(handle); }
  int Erase(std::string_view name) override { return target_.Erase(name); }
  int EraseExact(std::string_view name) override { return target_.EraseExact(name); }
  int IsNamedBy(Handle handle, std::string_view name, bool& same) override {
    return target_.IsNamedBy(handle, name, same);
  }
  int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) override {
    return target_.Find(pattern, search_attributes, found);
  }
  // The caller owns the watch, but the target builds it, so its work doesn't pass through a
  // double's Find.
  std::unique_ptr<NameWatch> WatchNames(std::string_view pattern) override { return target_.WatchNames(pattern); }
  std::int64_t FreeSpace() override { return target_.FreeSpace(); }
  std::string CurrentDirectory() override { return target_.CurrentDirectory(); }

 private:
  // Not owned. Being a reference, it can't be reseated, which also rules out assigning one wrapper
  // to another.
  FileSystem& target_;
};

}  // namespace gleaner::platform
