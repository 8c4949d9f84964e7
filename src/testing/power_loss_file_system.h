// A FileSystem over a MemoryFileSystem that knows what a power cut would
// keep: file data as of each file's last Sync, and a directory's new names
// only from its last SyncDirectory on. At a chosen call the power goes off:
// that call and every later one fail; DropUnsynced then leaves on the
// memory file system only what was durable, for the next run to start on.
//
// Calls that change the disk (CreateTemporary, LinkNew, Write, Sync,
// SyncDirectory, Erase) are counted from 1, so a test can run once clean,
// read ChangingCalls(), and cut the power at each of them in turn.
// Files that were there before are durable as they were until first
// written. An erased name stays erased (the pessimistic view for names
// that reappear is not taken).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/file_system_wrapper.h"
#include "testing/memory_file_system.h"

namespace gleaner::platform {

class PowerLossFileSystem final : public FileSystemWrapper {
 public:
  explicit PowerLossFileSystem(MemoryFileSystem& inner) : FileSystemWrapper(inner), inner_(inner) {}

  // The power goes off at the `n`th changing call (0: never).
  void CutPowerAt(std::uint64_t n) { cut_at_ = n; }
  bool PowerOff() const { return cut_at_ != 0 && changing_calls_ >= cut_at_; }
  std::uint64_t ChangingCalls() const { return changing_calls_; }
  std::uint64_t SyncCalls() const { return sync_calls_; }
  // What the disk holds after the cut: names not yet durable are removed,
  // every file is put back to its data at its last Sync.
  void DropUnsynced();

  int Open(std::string_view name, std::uint8_t mode, Handle& handle) override;
  int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) override;
  int CreateNew(std::string_view name, Handle& handle) override;
  int LinkNew(std::string_view from, std::string_view to, bool exact = false) override;
  int SyncDirectory(std::string_view dir) override;
  int RemoveStaleTemporaries(std::string_view dir) override;
  int Seek(Handle handle, std::uint64_t position) override;
  int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) override;
  int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  int Size(Handle handle, std::uint64_t& size) override;
  int Sync(Handle handle) override;
  int Close(Handle handle) override;
  int Erase(std::string_view name) override;
  int EraseExact(std::string_view name) override;
  int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) override;

 private:
  int EraseAs(std::string_view name, bool exact);
  using Bytes = MemoryFileSystem::Bytes;
  struct File {
    Bytes durable;
  };
  // Counts a changing call; false when the power is off for it.
  bool Change();
  std::string Key(std::string_view name) { return inner_.FullPath(name); }
  // The file a name stands for, made known (durable as it is) on first sight.
  int FileOf(const std::string& key);
  void NewName(const std::string& key, int file);

  MemoryFileSystem& inner_;
  std::uint64_t cut_at_ = 0;
  std::uint64_t changing_calls_ = 0;
  std::uint64_t sync_calls_ = 0;
  std::vector<File> files_;
  std::map<std::string, int> file_of_name_;  // by full DOS path
  std::set<std::string> undurable_names_;    // created since their directory's last sync
  std::map<Handle, int> file_of_handle_;
};

}  // namespace gleaner::platform
