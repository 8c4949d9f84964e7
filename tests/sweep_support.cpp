#include "sweep_support.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "export/duplicate_register.h"
#include "ezycom/records.h"
#include "run/run.h"

namespace gleaner::testing::sweep {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using fixture::Bytes;
using platform::FileOp;
using platform::Handle;

std::string CallLog::NameOf(Handle handle) const {
  const auto it = names_.find(handle);
  return it == names_.end() ? std::string("(handle ") + std::to_string(handle) + ")" : it->second;
}

int CallLog::Open(std::string_view name, std::uint8_t mode, Handle& handle) {
  Log(FileOp::kOpen, name);
  const int rc = inner_.Open(name, mode, handle);
  if (rc == dos::kOk) names_[handle] = std::string(name);
  return rc;
}

int CallLog::Create(std::string_view name, Handle& handle) {
  Log(FileOp::kCreate, name);
  const int rc = inner_.Create(name, handle);
  if (rc == dos::kOk) names_[handle] = std::string(name);
  return rc;
}

int CallLog::CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) {
  Log(FileOp::kCreateTemporary, dir);
  const int rc = inner_.CreateTemporary(dir, handle, temp_name);
  if (rc == dos::kOk) names_[handle] = temp_name;
  return rc;
}

int CallLog::LinkNew(std::string_view from, std::string_view to) {
  Log(FileOp::kLinkNew, to);
  return inner_.LinkNew(from, to);
}

int CallLog::Seek(Handle handle, std::uint64_t position) {
  Log(FileOp::kSeek, NameOf(handle));
  return inner_.Seek(handle, position);
}

int CallLog::Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) {
  Log(FileOp::kRead, NameOf(handle));
  return inner_.Read(handle, buffer, count, done);
}

int CallLog::Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) {
  Log(FileOp::kWrite, NameOf(handle));
  return inner_.Write(handle, buffer, count, done);
}

int CallLog::Size(Handle handle, std::uint64_t& size) {
  Log(FileOp::kSize, NameOf(handle));
  return inner_.Size(handle, size);
}

int CallLog::Sync(Handle handle) {
  Log(FileOp::kSync, NameOf(handle));
  return inner_.Sync(handle);
}

int CallLog::Close(Handle handle) {
  Log(FileOp::kClose, NameOf(handle));
  names_.erase(handle);
  return inner_.Close(handle);
}

int CallLog::Erase(std::string_view name) {
  Log(FileOp::kErase, name);
  return inner_.Erase(name);
}

int CallLog::Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<platform::FindEntry>& found) {
  Log(FileOp::kFind, pattern);
  return inner_.Find(pattern, search_attributes, found);
}

TracedRun::TracedRun(const Installation& installation, std::vector<std::string> args)
    : inst(installation), real(platform::DriveMap{{'E', installation.root}}) {
  std::vector<std::string> params{"/usr/bin/gleaner"};
  params.insert(params.end(), args.begin(), args.end());
  process.SetParameters(params);
  for (const auto& [k, v] : inst.Env()) process.SetEnvironment(k, v);
}

int TracedRun::Run() {
  char old[4096];
  if (!getcwd(old, sizeof old)) throw std::runtime_error("getcwd");
  if (chdir(inst.root.c_str()) != 0) throw std::runtime_error("chdir");
  platform::Platform p{faulty, process, console};
  const int code = run::RunGleaner(p);
  if (chdir(old) != 0) throw std::runtime_error("chdir back");
  return code;
}

namespace {

std::string Trimmed(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

std::vector<std::string> TracedRun::Lines() const {
  std::vector<std::string> lines;
  for (const platform::Row& row : recorder.left) {
    std::string t;
    for (const platform::Cell& c : row) t.push_back(static_cast<char>(c.ch));
    lines.push_back(Trimmed(std::move(t)));
  }
  for (int r = 1; r <= platform::kRows; ++r) lines.push_back(Trimmed(console.Screen().RowText(r)));
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::vector<std::uint32_t> RegisterEntries(const Bytes& file) {
  std::vector<std::uint32_t> entries;
  for (std::size_t at = 0; at + 4 <= file.size(); at += 4)
    entries.push_back(static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
                      static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24);
  return entries;
}

Bytes RegisterFile(const std::vector<std::uint32_t>& entries) {
  Bytes b;
  for (std::uint32_t c : entries)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  return b;
}

std::uint32_t ChecksumOnDisk(const Installation& inst, std::uint16_t board, std::uint16_t message) {
  std::string rel = fixture::BoardFileRelative(board, 'H');
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const Bytes headers = fixture::ReadFile(inst.msgbase_dir() + "/" + rel);
  constexpr std::size_t kSize = ezycom::message_header::kSize;
  const std::size_t at = static_cast<std::size_t>(message - 1) * kSize;
  if (at + kSize > headers.size()) throw std::runtime_error("no header " + std::to_string(message) + " in " + rel);
  ezycom::MessageHeader h{};
  std::copy_n(headers.begin() + static_cast<std::ptrdiff_t>(at), kSize, h.begin());
  return exporting::HeaderChecksum(h);
}

bool IsStoredMessageName(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos || name.substr(dot) != ".MSG") return false;
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::pair<std::string, Bytes>> Snapshot(const std::string& dir, const std::vector<std::string>& skip) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    if (std::any_of(skip.begin(), skip.end(), [&rel](const std::string& s) {
          return rel == s || (rel.size() > s.size() && rel.compare(0, s.size(), s) == 0 && rel[s.size()] == '/');
        }))
      continue;
    // One block read: the sweep takes a snapshot for every fault point.
    std::ifstream in(e.path(), std::ios::binary);
    Bytes content(static_cast<std::size_t>(e.file_size()));
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    files.emplace_back(rel, std::move(content));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace gleaner::testing::sweep
