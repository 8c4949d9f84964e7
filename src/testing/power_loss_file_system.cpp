/*
 * Simulates a power cut at a chosen changing call on top of an in-memory file system. Names and
 * open handles map to indexes in files_, whose entries hold the data last made durable; linked
 * names share one index. Sync refreshes that data, SyncDirectory makes new names durable, and
 * DropUnsynced rolls the inner file system back to both. A new file therefore keeps its content
 * only after a Sync of its data and a SyncDirectory of its directory.
 */
#include "testing/power_loss_file_system.h"

namespace gleaner::platform {

namespace {
std::string DirectoryOf(const std::string& key) {
  const std::size_t cut = key.find_last_of('\\');
  return cut == std::string::npos ? std::string() : key.substr(0, cut);
}
// Gives a directory the form DirectoryOf produces, since SyncDirectory compares the two as
// strings: "C:\OUT\" becomes "C:\OUT", which is also what DirectoryOf makes of "C:\OUT\A.TXT".
std::string WithoutTrailingSeparator(std::string key) {
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  if (key.size() == 3 && key.back() == '\\') key.pop_back();  // "C:\" is the directory "C:"
  return key;
}
}  // namespace

// Counts before testing, so the call that reaches the limit already fails: with cut_at_ 3, calls 1
// and 2 pass and call 3 does not.
bool PowerLossFileSystem::Change() {
  ++changing_calls_;
  return !PowerOff();
}

int PowerLossFileSystem::FileOf(const std::string& key) {
  const auto it = file_of_name_.find(key);
  if (it != file_of_name_.end()) return it->second;
  // The bytes present now become the durable ones, so a file must be looked up here before its
  // first write; Open does so before the inner call hands out a handle.
  files_.push_back({inner_.GetFile(key).value_or(Bytes{})});
  const int file = static_cast<int>(files_.size() - 1);
  file_of_name_[key] = file;
  return file;
}

void PowerLossFileSystem::NewName(const std::string& key, int file) {
  file_of_name_[key] = file;
  undurable_names_.insert(key);
}

void PowerLossFileSystem::DropUnsynced() {
  // New names go first, so the loop below restores only names that survive. A file created here
  // whose directory was synced but whose data never was comes back empty.
  for (const std::string& key : undurable_names_) {
    inner_.Erase(key);
    file_of_name_.erase(key);
  }
  undurable_names_.clear();
  // The GetFile test keeps PutFile from recreating a name that left the inner file system without
  // passing through EraseAs.
  for (const auto& [key, file] : file_of_name_)
    if (inner_.GetFile(key)) inner_.PutFile(key, files_[static_cast<std::size_t>(file)].durable);
}

int PowerLossFileSystem::Open(std::string_view name, std::uint8_t mode, Handle& handle) {
  if (PowerOff()) return dos::kReadFault;
  const std::string key = Key(name);
  const bool known = inner_.GetFile(key).has_value();
  // With -1 the handle has no tracked file, and Sync then passes through without recording any
  // data.
  const int file = known ? FileOf(key) : -1;
  const int rc = inner_.Open(name, mode, handle);
  if (rc == dos::kOk) file_of_handle_[handle] = file;
  return rc;
}

int PowerLossFileSystem::CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) {
  if (!Change()) return dos::kWriteFault;
  const int rc = inner_.CreateTemporary(dir, handle, temp_name);
  if (rc != dos::kOk) return rc;
  files_.push_back({});
  const int file = static_cast<int>(files_.size() - 1);
  NewName(Key(temp_name), file);
  file_of_handle_[handle] = file;
  return rc;
}

int PowerLossFileSystem::CreateNew(std::string_view name, Handle& handle) {
  if (!Change()) return dos::kWriteFault;
  const int rc = inner_.CreateNew(name, handle);
  if (rc != dos::kOk) return rc;
  files_.push_back({});
  const int file = static_cast<int>(files_.size() - 1);
  NewName(Key(name), file);
  file_of_handle_[handle] = file;
  return rc;
}

int PowerLossFileSystem::LinkNew(std::string_view from, std::string_view to, bool exact) {
  if (!Change()) return dos::kWriteFault;
  const std::string from_key = Key(from);
  const bool known = inner_.GetFile(from_key).has_value();
  const int file = known ? FileOf(from_key) : -1;
  const int rc = inner_.LinkNew(from, to, exact);
  // Both names now share one index, so a Sync through either updates the durable data of both,
  // while the new name still waits for its directory's sync.
  if (rc == dos::kOk && file >= 0) NewName(Key(to), file);
  return rc;
}

int PowerLossFileSystem::SyncDirectory(std::string_view dir) {
  if (!Change()) return dos::kWriteFault;
  ++sync_calls_;
  const std::string dir_key = WithoutTrailingSeparator(Key(dir));
  // Only names directly in this directory become durable; those in a subdirectory stay pending.
  for (auto it = undurable_names_.begin(); it != undurable_names_.end();)
    it = DirectoryOf(*it) == dir_key ? undurable_names_.erase(it) : std::next(it);
  return inner_.SyncDirectory(dir);
}

int PowerLossFileSystem::RemoveStaleTemporaries(std::string_view dir) {
  if (!Change()) return 0;
  return inner_.RemoveStaleTemporaries(dir);
}

int PowerLossFileSystem::Seek(Handle handle, std::uint64_t position) {
  if (PowerOff()) return dos::kSeekError;
  return inner_.Seek(handle, position);
}

int PowerLossFileSystem::Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (PowerOff()) return dos::kReadFault;
  return inner_.Read(handle, buffer, count, done);
}

int PowerLossFileSystem::Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (!Change()) return dos::kWriteFault;
  return inner_.Write(handle, buffer, count, done);
}

int PowerLossFileSystem::Size(Handle handle, std::uint64_t& size) {
  if (PowerOff()) return dos::kReadFault;
  return inner_.Size(handle, size);
}

int PowerLossFileSystem::Sync(Handle handle) {
  if (!Change()) return dos::kWriteFault;
  ++sync_calls_;
  const int rc = inner_.Sync(handle);
  const auto it = file_of_handle_.find(handle);
  if (rc != dos::kOk || it == file_of_handle_.end() || it->second < 0) return rc;
  // The data as it stands now, read through any name the file still has.
  for (const auto& [key, file] : file_of_name_) {
    if (file != it->second) continue;
    if (auto bytes = inner_.GetFile(key)) {
      files_[static_cast<std::size_t>(file)].durable = std::move(*bytes);
      break;
    }
  }
  return rc;
}

int PowerLossFileSystem::Close(Handle handle) {
  // A handle is given back whatever the power does, so the next run starts clean.
  file_of_handle_.erase(handle);
  return inner_.Close(handle);
}

int PowerLossFileSystem::Erase(std::string_view name) { return EraseAs(name, false); }
int PowerLossFileSystem::EraseExact(std::string_view name) { return EraseAs(name, true); }

int PowerLossFileSystem::EraseAs(std::string_view name, bool exact) {
  if (!Change()) return dos::kWriteFault;
  const std::string key = Key(name);
  const int rc = exact ? inner_.EraseExact(name) : inner_.Erase(name);
  // The files_ entry stays, because other names and open handles may still hold its index.
  if (rc == dos::kOk) {
    file_of_name_.erase(key);
    undurable_names_.erase(key);
  }
  return rc;
}

int PowerLossFileSystem::Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) {
  found.clear();
  if (PowerOff()) return dos::kReadFault;
  return inner_.Find(pattern, search_attributes, found);
}

}  // namespace gleaner::platform
