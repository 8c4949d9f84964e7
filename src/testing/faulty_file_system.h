// A FileSystem that forwards to another one and fails chosen calls: the
// fault injector of the tests (disk full on the nth write, a read error, a
// locked file).
//
// Calls are counted per operation, faulted ones included, so a sweep can
// run once clean, read Calls(op), and then fail call 1, 2, ... Calls(op) in
// turn. The names handed to Open, CreateTemporary (the name it
// made), LinkNew (the new name), Erase and Find are recorded with their
// results. Every call is logged too, with the file it concerns.
//
// A failed call does not reach the wrapped file system, except:
// - kClose: the handle is closed all the same (as a failing close(2) still
//   releases the descriptor) and then the fault's error is returned, so a
//   fault never leaks a handle;
// - kRead / kWrite with `transfer`: up to `transfer` bytes are passed
//   through first, then the fault's error is returned (0 makes a silent
//   short transfer, such as a file that ends early).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "testing/file_system_wrapper.h"

namespace gleaner::platform {

// Every virtual call of FileSystem, one row each, in the interface's order
// (FullPath is none: it expands against CurrentDirectory): the one list that
// the injector, its operations and the sweep are built from, so that none of
// them can forget a call. A test holds it against the interface, and the
// injector is checked at compile time to override each call that fails here.
// A row is one of:
// - FAILS(call): counted and failed as its own operation;
// - THROUGH(call, op): reaches the injector as operation `op` (the wrapper
//   or the interface's default goes through it), so it is counted and
//   failed there;
// - NEVER(call): no fault is injected; its result is no failure a run
//   meets (or, for FreeSpace, is set with SetFreeSpace).
// For FAILS calls whose result is no DOS code, the fault's error is not
// returned: a failed RemoveStaleTemporaries erases nothing (a directory
// that cannot be read), a failed WatchNames gives no watch.
#define GLEANER_FILE_SYSTEM_CALLS(FAILS, THROUGH, NEVER) \
  NEVER(HostPathOf)                                      \
  NEVER(TakeOwnerRefusal)                                \
  NEVER(LookBeforeUse)                                   \
  NEVER(OwnerOf)                                         \
  NEVER(OnFuseMount)                                     \
  NEVER(LocksMayStayHere)                                \
  NEVER(NoteTypedPath)                                   \
  FAILS(Open)                                            \
  FAILS(CreateTemporary)                                 \
  THROUGH(CreateNew, CreateTemporary)                    \
  FAILS(LinkNew)                                         \
  FAILS(SyncDirectory)                                   \
  FAILS(RemoveStaleTemporaries)                          \
  FAILS(Seek)                                            \
  FAILS(Read)                                            \
  FAILS(Write)                                           \
  FAILS(Size)                                            \
  THROUGH(FreshSize, Size)                               \
  NEVER(SizeMayBeStale)                                  \
  FAILS(Sync)                                            \
  FAILS(Close)                                           \
  FAILS(IsNamedBy)                                       \
  FAILS(Erase)                                           \
  THROUGH(EraseExact, Erase)                             \
  FAILS(Find)                                            \
  THROUGH(ForEachName, Find)                             \
  FAILS(WatchNames)                                      \
  NEVER(FreeSpace)                                       \
  NEVER(CurrentDirectory)

#define GLEANER_FILE_OP_IGNORE_(...)
#define GLEANER_FILE_OP_ENUM_(call) k##call,
enum class FileOp {
  GLEANER_FILE_SYSTEM_CALLS(GLEANER_FILE_OP_ENUM_, GLEANER_FILE_OP_IGNORE_, GLEANER_FILE_OP_IGNORE_)
};
#undef GLEANER_FILE_OP_ENUM_

// Every operation, in the list's order: what a sweep walks.
#define GLEANER_FILE_OP_ROW_(call) FileOp::k##call,
inline constexpr FileOp kAllFileOps[] = {
    GLEANER_FILE_SYSTEM_CALLS(GLEANER_FILE_OP_ROW_, GLEANER_FILE_OP_IGNORE_, GLEANER_FILE_OP_IGNORE_)};
#undef GLEANER_FILE_OP_ROW_
inline constexpr std::size_t kFileOpCount = std::size(kAllFileOps);

// "Open", "Write", ...: for test messages.
std::string_view FileOpName(FileOp op);

struct Fault {
  FileOp op = FileOp::kOpen;
  // The call that fails, 1-based, counted per operation from the start (or
  // from the last ResetCounts).
  std::uint64_t nth = 1;
  // What the failed call returns (a DOS result such as dos::kDiskFull, or 0
  // together with `transfer` for a silent short transfer).
  int error = dos::kAccessDenied;
  // False: only the nth call fails. True: every call from the nth on.
  bool persistent = false;
  // kRead / kWrite only: pass at most this many bytes through before failing.
  // Unset is the same as 0: nothing is transferred.
  std::optional<std::size_t> transfer;
};

// The nth call of `op` fails with `error`, once.
inline Fault Failing(FileOp op, std::uint64_t nth, int error) { return {op, nth, error, false, std::nullopt}; }
// The nth call of `op` passes `transfer` bytes through, then reports no
// error: a silent short transfer.
inline Fault Short(FileOp op, std::uint64_t nth, std::size_t transfer) { return {op, nth, 0, false, transfer}; }

// A name handed to the file system, and what became of it.
struct NameEvent {
  FileOp op = FileOp::kOpen;
  std::string name;
  int result = 0;
};

// A call as it reached the file system, with the file it concerns: for
// handle calls the name the handle was opened under, for a search its
// pattern, for a link the new name, for CreateTemporary the directory.
struct Call {
  FileOp op;
  std::string file;
};

class FaultyFileSystem final : public FileSystemWrapper {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : FileSystemWrapper(inner) {}
  // Never copied: `FaultyFileSystem outer{inner}` must wrap `inner`.
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Adds a fault; when several match a call, the first added wins.
  void Inject(const Fault& fault) { faults_.push_back(fault); }
  // Shorthands: the nth call of `op` returns `error`, once or from then on.
  void FailNth(FileOp op, std::uint64_t nth, int error) { Inject({op, nth, error, false, std::nullopt}); }
  void FailFrom(FileOp op, std::uint64_t nth, int error) { Inject({op, nth, error, true, std::nullopt}); }
  void ClearFaults() { faults_.clear(); }

  // Calls of `op` so far, faulted ones included.
  std::uint64_t Calls(FileOp op) const { return calls_[static_cast<std::size_t>(op)]; }
  // Calls that a fault failed.
  std::uint64_t Failures() const { return failures_; }
  void ResetCounts();

  const std::vector<NameEvent>& Events() const { return events_; }
  // The names of the calls of `op`, in order; only those that succeeded
  // when `succeeded_only`.
  std::vector<std::string> NamesOf(FileOp op, bool succeeded_only = false) const;
  void ClearEvents() { events_.clear(); }
  // Every call so far, faulted ones included, in order.
  const std::vector<Call>& Log() const { return log_; }

  // Replaces what FreeSpace reports (nullopt: the wrapped file system's).
  void SetFreeSpace(std::optional<std::int64_t> bytes) { free_space_ = bytes; }

  int Open(std::string_view name, std::uint8_t mode, Handle& handle) override;
  int CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) override;
  // Failed as a CreateTemporary in the name's directory.
  int CreateNew(std::string_view name, Handle& handle) override;
  int LinkNew(std::string_view from, std::string_view to, bool exact = false) override;
  int Seek(Handle handle, std::uint64_t position) override;
  int Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) override;
  int Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  int Size(Handle handle, std::uint64_t& size) override;
  int Sync(Handle handle) override;
  int Close(Handle handle) override;
  int Erase(std::string_view name) override;
  // Failed as an Erase of the name.
  int EraseExact(std::string_view name) override;
  int IsNamedBy(Handle handle, std::string_view name, bool& same) override;
  int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) override;
  int SyncDirectory(std::string_view dir) override;
  int RemoveStaleTemporaries(std::string_view dir) override;
  std::unique_ptr<NameWatch> WatchNames(std::string_view pattern) override;
  // Not counted and never failed: it is no DOS call that can fail.
  std::int64_t FreeSpace() override;

 private:
  // Logs and counts a call of `op` and returns the fault that hits it, if any.
  const Fault* Hit(FileOp op, std::string_view file);
  const Fault* Hit(FileOp op, Handle handle);
  int Record(FileOp op, std::string_view name, int result);
  // Remembers the name an open gave `handle`.
  int Opened(int result, Handle handle, std::string_view name);

  std::vector<Fault> faults_;
  std::array<std::uint64_t, kFileOpCount> calls_{};
  std::uint64_t failures_ = 0;
  std::vector<NameEvent> events_;
  std::optional<std::int64_t> free_space_;
  std::vector<Call> log_;
  std::map<Handle, std::string> names_;  // of the open handles
};

namespace file_op_check {
// The class that declares a member function.
template <typename T>
struct DeclaredIn;
template <typename R, typename C, typename... A>
struct DeclaredIn<R (C::*)(A...)> {
  using type = C;
};
}  // namespace file_op_check

// A call on the list as failing that the injector does not override would
// never fail: each must be FaultyFileSystem's own.
#define GLEANER_FILE_OP_OVERRIDDEN_(call)                                                                             \
  static_assert(std::is_same_v<file_op_check::DeclaredIn<decltype(&FaultyFileSystem::call)>::type, FaultyFileSystem>, \
                "FaultyFileSystem does not fail " #call);
GLEANER_FILE_SYSTEM_CALLS(GLEANER_FILE_OP_OVERRIDDEN_, GLEANER_FILE_OP_IGNORE_, GLEANER_FILE_OP_IGNORE_)
#undef GLEANER_FILE_OP_OVERRIDDEN_

}  // namespace gleaner::platform
