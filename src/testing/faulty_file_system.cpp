/*
 * Puts each call that can fail through Hit, which logs it, counts it and looks for a matching
 * fault; without one the call goes on to the wrapped file system. Calls that take a name mostly
 * pass their result through Record as well, which builds the event list. Calls that take a handle
 * have only a number, so Hit looks in names_ for the file to log. Log, events and counters are
 * separate: clearing one leaves the others.
 */
#include "testing/faulty_file_system.h"

#include <algorithm>

namespace gleaner::platform {

std::string_view FileOpName(FileOp op) {
#define GLEANER_FILE_OP_NAME_(call) \
  case FileOp::k##call: return #call;
  switch (op) { GLEANER_FILE_SYSTEM_CALLS(GLEANER_FILE_OP_NAME_, GLEANER_FILE_OP_IGNORE_, GLEANER_FILE_OP_IGNORE_) }
#undef GLEANER_FILE_OP_NAME_
  // Reached only by a value outside the enumeration, since each enumerator has its case from the
  // same list.
  return "?";
}

void FaultyFileSystem::ResetCounts() {
  // The faults stay, so a fault with nth 2 hits again on the second call after the reset. The log
  // and the events stay too.
  calls_.fill(0);
  failures_ = 0;
}

std::vector<std::string> FaultyFileSystem::NamesOf(FileOp op, bool succeeded_only) const {
  std::vector<std::string> names;
  for (const NameEvent& e : events_)
    if (e.op == op && (!succeeded_only || e.result == dos::kOk)) names.push_back(e.name);
  return names;
}

const Fault* FaultyFileSystem::Hit(FileOp op, Handle handle) {
  const auto it = names_.find(handle);
  // A handle without a stored name is logged by number, such as "(handle 7)", and the call is
  // still counted.
  return Hit(op, it == names_.end() ? std::string("(handle ") + std::to_string(handle) + ")" : it->second);
}

int FaultyFileSystem::Opened(int result, Handle handle, std::string_view name) {
  if (result == dos::kOk) names_[handle] = std::string(name);
  return result;
}

const Fault* FaultyFileSystem::Hit(FileOp op, std::string_view file) {
  log_.push_back({op, std::string(file)});
  // Counted before the comparison, so the first call is number 1. With nth 3, a single fault hits
  // call 3 only, a persistent one 3, 4, 5 and so on.
  const std::uint64_t call = ++calls_[static_cast<std::size_t>(op)];
  for (const Fault& f : faults_) {
    if (f.op != op) continue;
    if (call == f.nth || (f.persistent && call > f.nth)) {
      ++failures_;
      // Points into faults_, so it holds only until Inject or ClearFaults changes the vector.
      return &f;
    }
  }
  return nullptr;
}

int FaultyFileSystem::Record(FileOp op, std::string_view name, int result) {
  events_.push_back({op, std::string(name), result});
  return result;
}

int FaultyFileSystem::Open(std::string_view name, std::uint8_t mode, Handle& handle) {
  // Reset before the fault check, so a failed open cannot leave the caller an old handle.
  handle = kNoHandle;
  if (const Fault* f = Hit(FileOp::kOpen, name)) return Record(FileOp::kOpen, name, f->error);
  return Record(FileOp::kOpen, name, Opened(target().Open(name, mode, handle), handle, name));
}

int FaultyFileSystem::CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) {
  handle = kNoHandle;
  temp_name.clear();
  if (const Fault* f = Hit(FileOp::kCreateTemporary, dir)) return Record(FileOp::kCreateTemporary, dir, f->error);
  const int rc = Opened(target().CreateTemporary(dir, handle, temp_name), handle, temp_name);
  // The name it made is what a test wants to see erased later; the
  // directory when nothing was made.
  return Record(FileOp::kCreateTemporary, rc == dos::kOk ? std::string_view(temp_name) : dir, rc);
}

int FaultyFileSystem::CreateNew(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  // Shares its counter with CreateTemporary: after one such call this one is number 2. The log and
  // the event get the full name, not the directory.
  if (const Fault* f = Hit(FileOp::kCreateTemporary, name)) return Record(FileOp::kCreateTemporary, name, f->error);
  const int rc = Opened(target().CreateNew(name, handle), handle, name);
  return Record(FileOp::kCreateTemporary, name, rc);
}

int FaultyFileSystem::LinkNew(std::string_view from, std::string_view to, bool exact) {
  if (const Fault* f = Hit(FileOp::kLinkNew, to)) return Record(FileOp::kLinkNew, to, f->error);
  return Record(FileOp::kLinkNew, to, target().LinkNew(from, to, exact));
}

int FaultyFileSystem::Seek(Handle handle, std::uint64_t position) {
  if (const Fault* f = Hit(FileOp::kSeek, handle)) return f->error;
  return target().Seek(handle, position);
}

int FaultyFileSystem::Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (const Fault* f = Hit(FileOp::kRead, handle)) {
    // With count 512 and transfer 100, 100 bytes are asked for before the fault's error is
    // returned; with count 64, all 64 are.
    const std::size_t pass = std::min(count, f->transfer.value_or(0));
    if (pass > 0) {
      const int rc = target().Read(handle, buffer, pass, done);
      if (rc != dos::kOk) return rc;  // the real error comes first
    }
    return f->error;
  }
  return target().Read(handle, buffer, count, done);
}

int FaultyFileSystem::Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (const Fault* f = Hit(FileOp::kWrite, handle)) {
    // These bytes really go to the wrapped file, so a failed write can leave a torn record: of 8
    // bytes with transfer 3, the first three are sent.
    const std::size_t pass = std::min(count, f->transfer.value_or(0));
    if (pass > 0) {
      const int rc = target().Write(handle, buffer, pass, done);
      // The wrapped file system's own error wins over the fault's, though Hit has already counted
      // the failure.
      if (rc != dos::kOk) return rc;
    }
    return f->error;
  }
  return target().Write(handle, buffer, count, done);
}

int FaultyFileSystem::Size(Handle handle, std::uint64_t& size) {
  size = 0;
  if (const Fault* f = Hit(FileOp::kSize, handle)) return f->error;
  return target().Size(handle, size);
}

int FaultyFileSystem::Sync(Handle handle) {
  if (const Fault* f = Hit(FileOp::kSync, handle)) return f->error;
  return target().Sync(handle);
}

int FaultyFileSystem::Close(Handle handle) {
  // Must come before the erase below, or the close would be logged by its handle number.
  const Fault* f = Hit(FileOp::kClose, handle);
  names_.erase(handle);
  const int rc = target().Close(handle);  // closed even when the fault hits: no leaked handle
  return f != nullptr ? f->error : rc;
}

int FaultyFileSystem::IsNamedBy(Handle handle, std::string_view name, bool& same) {
  same = false;
  // Logged under the name stored for the handle, not the name it is compared with.
  if (const Fault* f = Hit(FileOp::kIsNamedBy, handle)) return f->error;
  return target().IsNamedBy(handle, name, same);
}

int FaultyFileSystem::Erase(std::string_view name) {
  if (const Fault* f = Hit(FileOp::kErase, name)) return Record(FileOp::kErase, name, f->error);
  return Record(FileOp::kErase, name, target().Erase(name));
}

int FaultyFileSystem::EraseExact(std::string_view name) {
  // Shares the counter of Erase, so a sweep over kErase meets both kinds of call.
  if (const Fault* f = Hit(FileOp::kErase, name)) return Record(FileOp::kErase, name, f->error);
  return Record(FileOp::kErase, name, target().EraseExact(name));
}

int FaultyFileSystem::Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) {
  // Emptied first, so a faulted search does not leave the entries of an earlier one.
  found.clear();
  if (const Fault* f = Hit(FileOp::kFind, pattern)) return Record(FileOp::kFind, pattern, f->error);
  return Record(FileOp::kFind, pattern, target().Find(pattern, search_attributes, found));
}

int FaultyFileSystem::SyncDirectory(std::string_view dir) {
  // Goes into the log and the counters but not into the events, so NamesOf finds nothing for this
  // operation.
  if (const Fault* f = Hit(FileOp::kSyncDirectory, dir)) return f->error;
  return target().SyncDirectory(dir);
}

int FaultyFileSystem::RemoveStaleTemporaries(std::string_view dir) {
  if (Hit(FileOp::kRemoveStaleTemporaries, dir) != nullptr) return 0;  // the directory could not be read
  return target().RemoveStaleTemporaries(dir);
}

std::unique_ptr<NameWatch> FaultyFileSystem::WatchNames(std::string_view pattern) {
  if (Hit(FileOp::kWatchNames, pattern) != nullptr) return nullptr;  // no watch: the caller searches every time
  return target().WatchNames(pattern);
}

// Tests whether a value is set, not whether it is nonzero: a set 0 is reported as a full disk.
std::int64_t FaultyFileSystem::FreeSpace() { return free_space_ ? *free_space_ : target().FreeSpace(); }

}  // namespace gleaner::platform
