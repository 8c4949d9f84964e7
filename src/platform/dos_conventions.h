// What every FileSystem does alike, whatever lies beneath: the free space
// DOS can see, which entries a directory search returns, and the names of
// the temporary files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace gleaner::platform {

// 2^31 - 1: DOS sees no more free space than that.
inline constexpr std::int64_t kFreeSpaceCap = 0x7FFFFFFF;

// True when a search with `search_attributes` returns an entry with
// `entry_attributes`: hidden, system and directory entries only when the
// search asks for their bit.
constexpr bool SearchWants(std::uint8_t entry_attributes, std::uint8_t search_attributes) {
  constexpr std::uint8_t kSpecial = attr::kHidden | attr::kSystem | attr::kDirectory;
  return (entry_attributes & kSpecial & ~search_attributes) == 0;
}

// Temporary files are ".gleaner-<id>.tmp": hidden, and never a name EzyCom
// or a stored message uses.
inline constexpr std::string_view kTemporaryPrefix = ".gleaner-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

inline std::string TemporaryName(std::string_view id) {
  return std::string(kTemporaryPrefix) + std::string(id) + std::string(kTemporarySuffix);
}

// The <id> of a temporary file's name; empty when `name` is none.
inline std::string_view TemporaryId(std::string_view name) {
  if (name.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() || !name.starts_with(kTemporaryPrefix) ||
      !name.ends_with(kTemporarySuffix))
    return {};
  return name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
}

// The full DOS name of `name` made in directory `dir` ("" the current one),
// as CreateTemporary hands it back.
inline std::string NameInDirectory(std::string_view dir, std::string_view name) {
  std::string full(dir);
  if (!full.empty() && !dos_path::IsSeparator(full.back()) && full.back() != ':') full.push_back('\\');
  full += name;
  return full;
}

}  // namespace gleaner::platform
