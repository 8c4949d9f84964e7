/*
 * Helpers that inspect what a run left behind, in its screen lines and on disk, so a test can
 * compare it with what it expects. They share no state: each call works only on its arguments and
 * the files as they stand at that moment. The checksum helper rereads the board's header file on
 * each call, and the snapshot rereads the whole tree, so call them after the run whose result is
 * wanted.
 */
#include "sweep_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "export/duplicate_register.h"
#include "ezycom/records.h"

namespace gleaner::testing::sweep {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using fixture::Bytes;
using platform::FileOp;
using platform::Handle;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  // With start position 0, rfind can match only at the beginning of the line, so it doesn't search
  // the rest. An empty prefix matches any line.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::uint32_t ChecksumOnDisk(const Installation& inst, std::uint16_t board, std::uint16_t message) {
  const std::string file = inst.board_file(board, 'H');
  const Bytes headers = fixture::ReadFile(file);
  constexpr std::size_t kSize = ezycom::message_header::kSize;
  // Headers are fixed-size records without gaps: message 3 starts at 2 * kSize. A header cut short
  // by the end of the file throws below.
  const std::size_t at = static_cast<std::size_t>(message - 1) * kSize;
  if (at + kSize > headers.size()) throw std::runtime_error("no header " + std::to_string(message) + " in " + file);
  ezycom::MessageHeader h{};
  std::copy_n(headers.begin() + static_cast<std::ptrdiff_t>(at), kSize, h.begin());
  return exporting::HeaderChecksum(h);
}

bool IsStoredMessageName(const std::string& name) {
  const std::size_t dot = name.find('.');
  // The first dot decides, so "12.MSG" passes while ".MSG", "1.2.MSG" and "12.msg" fail.
  if (dot == 0 || dot == std::string::npos || name.substr(dot) != ".MSG") return false;
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::pair<std::string, Bytes>> Snapshot(const std::string& dir, const std::vector<std::string>& skip) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    // The '/' check keeps a skipped name from matching as a bare prefix: "OUT" drops "OUT" and
    // "OUT/1.MSG" but keeps "OUTER/1.MSG".
    if (std::any_of(skip.begin(), skip.end(), [&rel](const std::string& s) {
          return rel == s || (rel.size() > s.size() && rel.compare(0, s.size(), s) == 0 && rel[s.size()] == '/');
        }))
      continue;
    // One block read: the sweep takes a snapshot for every fault point.
    std::ifstream in(e.path(), std::ios::binary);
    Bytes content(static_cast<std::size_t>(e.file_size()));
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Keeps only the bytes actually read; a file that couldn't be opened is recorded as empty.
    content.resize(static_cast<std::size_t>(in.gcount()));
    files.emplace_back(rel, std::move(content));
  }
  // Directory iteration has no specified order; sorting lets two snapshots be compared with ==.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace gleaner::testing::sweep
