/*
 * Keeps a DOS disk in one sorted map, nodes_, from upper-cased full paths to entries; an entry
 * without a FileData is a directory. A name is first made absolute as text by Absolute, then
 * walked against the map by Locate, and the services act on the Location that comes back. Names
 * and open handles share ownership of a FileData, so bytes, attributes and share state are the
 * same through whichever of them they are reached. NewHandle takes the share state of an open and
 * Close gives back exactly that. Directory listings are scans over the run of keys that begin with
 * the directory's key and a backslash.
 */
#include "testing/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "platform/dos_path.h"

namespace gleaner::platform {

namespace {

// The limit is inclusive and counts bytes: a component of 255 passes, one of 256 names nothing.
constexpr std::size_t kNameMax = 255;

// No host file can have such a name: LinuxFileSystem finds nothing for it.
bool NamesNothing(std::string_view component) {
  return component.size() > kNameMax || component.find('\0') != std::string_view::npos;
}

}  // namespace

// Locate gives kPathNotFound for a drive whose root has no entry, so C: needs one before the first
// call. The root is the one entry with an empty name.
MemoryFileSystem::MemoryFileSystem() { nodes_[RootKey('C')] = Node{"", nullptr}; }

std::string MemoryFileSystem::RootKey(char drive) { return std::string(1, drive) + ":\\"; }

// "C:\" and "ezy" give "C:\EZY"; "C:\EZY" and an empty name give "C:\EZY\", the prefix the
// directory scans start from. dir_key must not be empty, since its last character is read.
std::string MemoryFileSystem::ChildKey(const std::string& dir_key, std::string_view name) {
  std::string key = dir_key;
  if (key.back() != '\\') key.push_back('\\');
  key += dos_path::UpperAscii(name);
  return key;
}

// ---- names ---------------------------------------------------------------------

MemoryFileSystem::Path MemoryFileSystem::Absolute(std::string_view name, bool as_directory) const {
  const dos_path::ParsedPath cwd = dos_path::Parse(current_directory_);
  const char current_drive = cwd.drive != 0 ? cwd.drive : 'C';
  const dos_path::ParsedPath p = dos_path::Parse(name);
  Path path;
  path.drive = p.drive != 0 ? p.drive : current_drive;
  // Only a relative name on the current drive starts from the current directory. With C:\EZY
  // current, "D:A.BIN" starts with no directories and so means D:\A.BIN.
  if (!p.rooted && path.drive == current_drive) path.dirs = cwd.components;
  // "." and ".." are taken from the name before anything is looked up, so a
  // ".." through a missing directory still works, as in DOS.
  for (const std::string& c : p.components) {
    if (c == ".") continue;
    if (c == "..") {
      // From C:\EZY, "..\..\EZY\.\CONFIG.EZY" goes from [EZY] to [], stays at [] for the second
      // "..", then becomes [EZY] and [EZY, CONFIG.EZY].
      if (!path.dirs.empty()) path.dirs.pop_back();
      continue;
    }
    path.dirs.push_back(c);
  }
  // The test for no components must come before the calls of back(), which need one.
  const bool names_directory = as_directory || p.components.empty() || p.trailing_separator ||
                               p.components.back() == "." || p.components.back() == "..";
  if (!names_directory) {
    // The name ends in an ordinary component here, and the loop pushed it last, so dirs cannot be
    // empty.
    path.last = std::move(path.dirs.back());
    path.dirs.pop_back();
  }
  return path;
}

// An error speaks only of the drive and the directories. Whether the last component exists, is a
// directory or can be a name at all is left to the caller, which looks up loc.key and tests
// loc.last.
MemoryFileSystem::Location MemoryFileSystem::Locate(std::string_view name, bool as_directory) const {
  const Path path = Absolute(name, as_directory);
  Location loc;
  std::string key = RootKey(path.drive);
  if (FindNode(key) == nullptr) {
    loc.error = dos::kPathNotFound;  // a drive that does not exist
    return loc;
  }
  for (const std::string& dir : path.dirs) {
    key = ChildKey(key, dir);
    const Node* node = NamesNothing(dir) ? nullptr : FindNode(key);
    // A file in the middle of a path gives the same error as a missing directory.
    if (node == nullptr || node->file != nullptr) {
      loc.error = dos::kPathNotFound;
      return loc;
    }
  }
  loc.dir_key = key;
  if (!path.last.empty()) {
    loc.last = path.last;
    loc.key = ChildKey(key, path.last);
  }
  return loc;
}

// Works from the root down and does not undo: directories made before a failure stay. dir_key is
// set only on success.
bool MemoryFileSystem::MakeDirectories(const Path& path, std::string& dir_key) {
  std::string key = RootKey(path.drive);
  nodes_.try_emplace(key, Node{"", nullptr});
  for (const std::string& dir : path.dirs) {
    if (NamesNothing(dir)) return false;
    key = ChildKey(key, dir);
    // try_emplace leaves an existing entry alone, so a directory keeps its first spelling when it
    // is named again in another case.
    const auto [it, made] = nodes_.try_emplace(key, Node{dir, nullptr});
    if (!made && it->second.file != nullptr) return false;
  }
  dir_key = key;
  return true;
}

// The lookup is exact, so the key has to come from RootKey or ChildKey. The pointer stays good
// while other entries come and go, until this one is erased.
const MemoryFileSystem::Node* MemoryFileSystem::FindNode(const std::string& key) const {
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Null stands for a missing path, a missing file and a directory alike. The pointer owns nothing:
// the file lives as long as a name or a handle holds it.
MemoryFileSystem::FileData* MemoryFileSystem::FindFile(std::string_view name) const {
  const Location loc = Locate(name, false);
  if (loc.error != 0 || loc.last.empty()) return nullptr;
  const Node* node = FindNode(loc.key);
  return node == nullptr ? nullptr : node->file.get();
}

// ---- helpers -------------------------------------------------------------------

MemoryFileSystem::FileData* MemoryFileSystem::FileForHelper(std::string_view name) {
  const Path path = Absolute(name, false);
  std::string dir_key;
  // The last component is tested before MakeDirectories runs, so a name that cannot be a file
  // leaves no new directories behind.
  if (path.last.empty() || NamesNothing(path.last) || !MakeDirectories(path, dir_key)) return nullptr;
  const auto [it, made] = nodes_.try_emplace(ChildKey(dir_key, path.last), Node{path.last, nullptr});
  // Only a new entry gets a FileData. An existing file is returned with its bytes, attributes and
  // locks as they are.
  if (made) it->second.file = std::make_shared<FileData>();
  return it->second.file.get();  // null when a directory has the name
}

bool MemoryFileSystem::PutFile(std::string_view name, std::span<const std::uint8_t> bytes) {
  FileData* file = FileForHelper(name);
  if (file == nullptr) return false;
  // capacity_ is not consulted here, so helpers can store more than it allows. Positions of open
  // handles do not move: one beyond the new end reads nothing.
  file->bytes.assign(bytes.begin(), bytes.end());
  return true;
}

bool MemoryFileSystem::PutFile(std::string_view name, std::string_view bytes) {
  // The length comes from the view, so NUL bytes in the text are stored like others.
  return PutFile(name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool MemoryFileSystem::AppendFile(std::string_view name, std::span<const std::uint8_t> bytes) {
  FileData* file = FileForHelper(name);
  if (file == nullptr) return false;
  file->bytes.insert(file->bytes.end(), bytes.begin(), bytes.end());
  return true;
}

std::optional<MemoryFileSystem::Bytes> MemoryFileSystem::GetFile(std::string_view name) const {
  const FileData* file = FindFile(name);
  if (file == nullptr) return std::nullopt;
  return file->bytes;
}

std::optional<std::string> MemoryFileSystem::GetText(std::string_view name) const {
  const FileData* file = FindFile(name);
  if (file == nullptr) return std::nullopt;
  return std::string(file->bytes.begin(), file->bytes.end());
}

bool MemoryFileSystem::MakeDirectory(std::string_view name) {
  std::string dir_key;
  // Resolving as a directory keeps the last component among the directories to make, with or
  // without a trailing backslash.
  return MakeDirectories(Absolute(name, true), dir_key);
}

bool MemoryFileSystem::SetAttributes(std::string_view name, std::uint8_t attributes) {
  FileData* file = FindFile(name);
  if (file == nullptr) return false;
  // Replaces the old bits, so 0 clears them. A handle already open for writing goes on writing,
  // because kReadOnly is tested only in Open.
  file->attributes = attributes & (attr::kReadOnly | attr::kHidden | attr::kSystem);
  return true;
}

bool MemoryFileSystem::LockBytes(std::string_view name, std::uint64_t start, std::uint64_t length) {
  FileData* file = FindFile(name);
  if (file == nullptr) return false;
  // The range takes effect in two places: Read refuses bytes that overlap it, and Open refuses a
  // deny-all open with write access while the list is not empty, wherever the range lies.
  file->foreign_locks.emplace_back(start, length);
  return true;
}

bool MemoryFileSystem::UnlockBytes(std::string_view name) {
  FileData* file = FindFile(name);
  if (file == nullptr) return false;
  file->foreign_locks.clear();
  return true;
}

std::vector<std::string> MemoryFileSystem::Entries(std::string_view directory) const {
  std::vector<std::string> names;
  const Location loc = Locate(directory, true);
  if (loc.error != 0) return names;
  const std::string prefix = ChildKey(loc.dir_key, "");
  // Keys with one prefix are neighbours in the map, so the scan can stop at the first that
  // differs. The backslash ending the prefix keeps "C:\EZYX" out of a listing of "C:\EZY".
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    // An empty rest is the root's own key, met when a root is listed; a backslash in the rest
    // means an entry further down.
    if (!rest.empty() && rest.find('\\') == std::string_view::npos) names.push_back(it->second.name);
  }
  // The map is ordered by upper-cased keys, the result by spelling: "a" comes before "B" in the
  // map but after it here.
  std::sort(names.begin(), names.end());
  return names;
}

void MemoryFileSystem::SetCurrentDirectory(std::string_view directory) {
  std::string full = dos_path::Expand(directory, "C:\\");
  // "C:\EZY\" loses its last backslash, while the three characters of "C:\" stay whole.
  if (full.size() > 3 && full.back() == '\\') full.pop_back();
  current_directory_ = full;
  MakeDirectory(full);
}

// ---- opening and creating ------------------------------------------------------

int MemoryFileSystem::NewHandle(std::shared_ptr<FileData> file, bool can_read, bool can_write, OpenFile::Lock lock,
                                Handle& handle, std::uint8_t slots) {
  // Tested before any slot or lock is touched, so a refused open leaves the file's share state as
  // it was.
  if (open_.size() >= handle_limit_) return dos::kTooManyOpenFiles;
  for (unsigned i = 0; i < dos_sharing::kSlots; ++i)
    if ((slots & (1u << i)) != 0) ++file->slots[i];
  if (lock == OpenFile::Lock::kExclusive) file->exclusive_lock = true;
  handle = next_handle_++;
  // Keeps the slot mask and lock kind, from which Close works out what to give back. The file is
  // moved only now, after its last use above.
  open_[handle] = OpenFile{std::move(file), 0, can_read, can_write, lock, slots};
  return dos::kOk;
}

int MemoryFileSystem::Open(std::string_view name, std::uint8_t mode, Handle& handle) {
  // Set first, so a failed open leaves kNoHandle and not an old number.
  handle = kNoHandle;
  // The order of the tests decides which error wins: a bad mode comes before a bad name, and a
  // read-only file before a sharing conflict.
  const open_mode::Request request = open_mode::Decode(mode);
  const auto [valid, can_read, can_write, exclusive, sharing] = request;
  (void)sharing;
  if (!valid) return dos::kInvalidAccessCode;

  const Location loc = Locate(name, false);
  if (loc.error != 0) return loc.error;
  if (loc.last.empty()) return dos::kAccessRefused;  // a directory where a file is expected
  if (NamesNothing(loc.last)) return loc.last.size() > kNameMax ? dos::kPathNotFound : dos::kFileNotFound;
  const Node* node = FindNode(loc.key);
  if (node == nullptr) return dos::kFileNotFound;
  if (node->file == nullptr) return dos::kAccessRefused;
  const std::shared_ptr<FileData>& file = node->file;
  const bool read_only = (file->attributes & attr::kReadOnly) != 0;
  if (read_only && can_write) return dos::kAccessRefused;
  // An exclusive open holds no slots, so this flag is what turns later opens away, plain reads
  // too.
  if (file->exclusive_lock) return dos::kAccessDenied;
  // As on Linux: a deny-all open that may write holds the whole file.
  if (exclusive && can_write) {
    // Handles from CreateNew and CreateTemporary hold no slots and therefore do not count here.
    const bool any_slot = std::any_of(file->slots.begin(), file->slots.end(), [](int n) { return n > 0; });
    if (any_slot || !file->foreign_locks.empty()) return dos::kAccessDenied;
    return NewHandle(file, can_read, can_write, OpenFile::Lock::kExclusive, handle);
  }
  // A deny-all open that only reads comes this way too. The slots are tested before NewHandle
  // takes its own, so an open never conflicts with itself.
  const dos_sharing::Share share = dos_sharing::ShareOf(request, read_only);
  for (unsigned i = 0; i < dos_sharing::kSlots; ++i)
    if ((share.refused_by & (1u << i)) != 0 && file->slots[i] > 0) return dos::kAccessDenied;
  return NewHandle(file, can_read, can_write, OpenFile::Lock::kShared, handle, share.holds);
}

int MemoryFileSystem::CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) {
  handle = kNoHandle;
  temp_name.clear();
  const Location loc = Locate(dir, true);
  if (loc.error != 0) return loc.error;
  // NewHandle tests this again, but by then the entry would be in the map; testing here means a
  // refused call makes no file. CreateNew does the same.
  if (open_.size() >= handle_limit_) return dos::kTooManyOpenFiles;
  std::string name;
  do {
    // The counter runs on from call to call, and the loop passes over numbers whose name is
    // already taken.
    name = TemporaryName(std::to_string(++temp_counter_));
  } while (nodes_.contains(ChildKey(loc.dir_key, name)));
  auto file = std::make_shared<FileData>();
  nodes_[ChildKey(loc.dir_key, name)] = Node{name, file};
  // Built from dir as given, not from its resolved form: "D:" gives a name that starts with
  // "D:.gleaner-".
  temp_name = NameInDirectory(dir, name);
  return NewHandle(std::move(file), false, true, OpenFile::Lock::kNone, handle);
}

int MemoryFileSystem::CreateNew(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  const Location loc = Locate(name, false);
  if (loc.error != 0) return loc.error;
  if (loc.last.empty()) return dos::kAccessRefused;
  if (NamesNothing(loc.last)) return dos::kPathNotFound;
  // Any entry with that name, a case variant too, is the same name to DOS.
  if (nodes_.contains(loc.key)) return dos::kFileExists;
  if (open_.size() >= handle_limit_) return dos::kTooManyOpenFiles;
  auto file = std::make_shared<FileData>();
  nodes_[loc.key] = Node{loc.last, file};
  // The new handle can write but not read, and takes no share slots.
  return NewHandle(std::move(file), false, true, OpenFile::Lock::kNone, handle);
}

int MemoryFileSystem::LinkNew(std::string_view from, std::string_view to, bool) {
  // Every spelling is looked at here: as spelled or not, a variant exists.
  const Location source = Locate(from, false);
  // The source is judged in full before the target, so its error is the one returned when both are
  // bad.
  if (source.error != 0) return source.error;
  if (source.last.empty()) return dos::kAccessRefused;
  const Node* node = FindNode(source.key);
  if (node == nullptr || NamesNothing(source.last)) return dos::kFileNotFound;
  if (node->file == nullptr) return dos::kAccessRefused;
  const Location target = Locate(to, false);
  if (target.error != 0) return target.error;
  if (target.last.empty()) return dos::kAccessRefused;
  if (NamesNothing(target.last)) return dos::kPathNotFound;
  // Any entry with that name, a case variant too, is the same name to DOS.
  if (nodes_.contains(target.key)) return dos::kFileExists;
  // Copies the pointer, not the bytes. Adding an entry to a std::map moves no other, so node is
  // still good here.
  nodes_[target.key] = Node{target.last, node->file};
  return dos::kOk;
}

// ---- handles -------------------------------------------------------------------

MemoryFileSystem::OpenFile* MemoryFileSystem::Entry(Handle handle) {
  const auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

int MemoryFileSystem::Seek(Handle handle, std::uint64_t position) {
  OpenFile* f = Entry(handle);
  if (f == nullptr) return dos::kInvalidHandle;
  // Beyond what a file offset can say on Linux.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return dos::kSeekError;
  f->position = position;
  return dos::kOk;
}

int MemoryFileSystem::Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  OpenFile* f = Entry(handle);
  if (f == nullptr) return dos::kInvalidHandle;
  if (!f->can_read) return dos::kAccessRefused;
  // As on Linux: only the bytes a DOS program can address are tested.
  if (f->lock != OpenFile::Lock::kExclusive && count > 0 && f->position < dos_sharing::kSlotBase) {
    // Ranges are half-open. Below kSlotBase, a read of 50 bytes at 100 ends at 150: a lock of 20
    // bytes at 140 refuses it, one starting at 150 does not. This runs before the end-of-file
    // test, so a lock past the end counts as well, and a refused read leaves the position alone.
    const std::uint64_t end = f->position + std::min<std::uint64_t>(count, dos_sharing::kSlotBase - f->position);
    for (const auto& [start, length] : f->file->foreign_locks)
      if (start < end && f->position < start + length) return dos::kLockViolation;
  }
  const Bytes& bytes = f->file->bytes;
  // The end of the file is no error: kOk with done at 0. It also keeps the subtraction below from
  // wrapping.
  if (f->position >= bytes.size()) return dos::kOk;
  done = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - f->position));
  if (done > 0) std::memcpy(buffer, bytes.data() + f->position, done);
  f->position += done;
  return dos::kOk;
}

std::uint64_t MemoryFileSystem::StoredBytes() const {
  // A file counts once however many names and handles it has.
  std::set<const FileData*> files;
  for (const auto& [key, node] : nodes_)
    if (node.file != nullptr) files.insert(node.file.get());
  // Finds files whose last name was erased while a handle is open; they take up room until that
  // handle is closed.
  for (const auto& [h, f] : open_) files.insert(f.file.get());
  std::uint64_t total = 0;
  for (const FileData* file : files) total += file->bytes.size();
  return total;
}

int MemoryFileSystem::Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  OpenFile* f = Entry(handle);
  if (f == nullptr) return dos::kInvalidHandle;
  if (!f->can_write) return dos::kAccessRefused;
  Bytes& bytes = f->file->bytes;
  const std::uint64_t size = bytes.size();
  const std::uint64_t end = f->position + count;
  std::uint64_t fits = count;
  if (end > size) {
    // Growth is what the disk has to find room for.
    const std::uint64_t stored = StoredBytes();
    // The helpers can push the stored bytes above the capacity; the room is then 0 instead of a
    // wrapped difference.
    const std::uint64_t room = capacity_ > stored ? capacity_ - stored : 0;
    // A gap between the old end and the position counts as growth, since it will be filled with
    // zeros.
    const std::uint64_t growth = end - size;
    if (growth > room) {
      // With capacity 10, 4 bytes in another file and this one empty, writing 8 at 0 finds room 6,
      // so the limit is 6 and 6 bytes go in. At position 2^40 the limit lies below the position
      // and nothing is written.
      const std::uint64_t limit = size + room;  // the file may grow to here
      fits = limit > f->position ? limit - f->position : 0;
    }
  }
  if (fits > 0) {
    const std::uint64_t new_end = f->position + fits;
    // Must come before the copy, which needs the bytes to exist. A count of 0 never gets here, so
    // it does not lengthen the file even past its end.
    if (new_end > size) bytes.resize(static_cast<std::size_t>(new_end), 0);
    std::memcpy(bytes.data() + f->position, buffer, static_cast<std::size_t>(fits));
    f->position = new_end;
  }
  done = static_cast<std::size_t>(fits);
  return fits == count ? dos::kOk : dos::kDiskFull;
}

int MemoryFileSystem::Size(Handle handle, std::uint64_t& size) {
  size = 0;
  OpenFile* f = Entry(handle);
  if (f == nullptr) return dos::kInvalidHandle;
  size = f->file->bytes.size();
  return dos::kOk;
}

// Writes reach the shared bytes at once, so there is nothing to flush and only the handle is
// checked.
int MemoryFileSystem::Sync(Handle handle) { return Entry(handle) == nullptr ? dos::kInvalidHandle : dos::kOk; }

int MemoryFileSystem::Close(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return dos::kInvalidHandle;
  // This reference is good only until the erase below, which may drop the last owner of an unnamed
  // file; the slots and the lock have to be given back first.
  FileData& file = *it->second.file;
  for (unsigned i = 0; i < dos_sharing::kSlots; ++i)
    if ((it->second.slots & (1u << i)) != 0) --file.slots[i];
  if (it->second.lock == OpenFile::Lock::kExclusive) file.exclusive_lock = false;
  open_.erase(it);
  return dos::kOk;
}

int MemoryFileSystem::IsNamedBy(Handle handle, std::string_view name, bool& same) {
  same = false;
  OpenFile* f = Entry(handle);
  if (f == nullptr) return dos::kInvalidHandle;
  // Compares the file itself, not its name: a second linked name gives true, a new file made under
  // an erased name gives false. A missing name or a directory gives null, which no open handle
  // holds.
  same = FindFile(name) == f->file.get();
  return dos::kOk;
}

// Matches without regard to case. Neither the read-only attribute nor an open handle stops it.
int MemoryFileSystem::Erase(std::string_view name) {
  const Location loc = Locate(name, false);
  if (loc.error != 0) return loc.error;
  if (loc.last.empty()) return dos::kAccessRefused;
  const auto it = nodes_.find(loc.key);
  if (it == nodes_.end() || NamesNothing(loc.last)) return dos::kFileNotFound;
  if (it->second.file == nullptr) return dos::kAccessRefused;
  nodes_.erase(it);  // open handles keep the bytes
  return dos::kOk;
}

int MemoryFileSystem::EraseExact(std::string_view name) {
  const Location loc = Locate(name, false);
  if (loc.error != 0) return loc.error;
  if (loc.last.empty()) return dos::kAccessRefused;
  const auto it = nodes_.find(loc.key);
  // The entry keeps the spelling it was made with: another is another name.
  if (it == nodes_.end() || NamesNothing(loc.last) || it->second.name != loc.last) return dos::kFileNotFound;
  if (it->second.file == nullptr) return dos::kAccessRefused;
  nodes_.erase(it);
  return dos::kOk;
}

int MemoryFileSystem::SyncDirectory(std::string_view dir) { return Locate(dir, true).error; }

// Returns how many files were erased, not a DOS error, so a directory that does not exist gives 0.
int MemoryFileSystem::RemoveStaleTemporaries(std::string_view dir) {
  const Location loc = Locate(dir, true);
  if (loc.error != 0) return 0;
  const std::string prefix = ChildKey(loc.dir_key, "");
  // Keys are gathered first and erased after the scan, because erasing the current entry would
  // invalidate the iterator.
  std::vector<std::string> stale;
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const Node& node = it->second;
    if (rest.empty() || rest.find('\\') != std::string_view::npos || node.file == nullptr) continue;
    const std::string_view name = node.name;
    const std::string_view number = TemporaryId(name);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const bool in_use =
        std::any_of(open_.begin(), open_.end(), [&](const auto& h) { return h.second.file == node.file; });
    if (!in_use) stale.push_back(it->first);
  }
  for (const std::string& key : stale) nodes_.erase(key);
  return static_cast<int>(stale.size());
}

// ---- directories ---------------------------------------------------------------

int MemoryFileSystem::Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) {
  found.clear();
  // The pattern is resolved like a file name, so wildcards work only in the last component; in a
  // directory they are looked up as plain characters.
  const Location loc = Locate(pattern, false);
  if (loc.error != 0) return loc.error;
  if (loc.last.empty()) return dos::kNoMoreFiles;
  const std::string prefix = ChildKey(loc.dir_key, "");
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    if (rest.empty() || rest.find('\\') != std::string_view::npos) continue;  // the directory itself, or deeper
    const Node& node = it->second;
    if (!dos_path::WildcardMatch(loc.last, node.name)) continue;
    FindEntry entry;
    entry.name = node.name;
    if (node.file == nullptr) {
      entry.attributes = attr::kDirectory;
    } else {
      entry.attributes = static_cast<std::uint8_t>(attr::kArchive | node.file->attributes);
      // front() needs a name that is not empty; the root, the one entry without, was skipped
      // above. The attributes must be complete before SearchWants judges them, or dot files would
      // pass as ordinary ones.
      if (node.name.front() == '.') entry.attributes |= attr::kHidden;
      entry.size = node.file->bytes.size();
    }
    if (!SearchWants(entry.attributes, search_attributes)) continue;
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
  return found.empty() ? dos::kNoMoreFiles : dos::kOk;
}

}  // namespace gleaner::platform
