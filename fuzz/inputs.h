// The layouts of the fuzz inputs, shared by the targets and the seed maker.
// Multi-file inputs are split with SplitParts (fuzz_support.h); the numbers
// below are part indexes and option offsets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/control_file.h"

namespace gleaner::fuzz {

// Host control file. A fuzz input rarely reaches 41145 bytes, so a shorter
// one fills the fields the program reads, region by region in this order;
// everything else stays zero. An input of the full size is the image as it is.
struct Region {
  std::size_t offset, size;
};
inline constexpr Region kControlRegions[] = {
    {0, 8},        // bytes 0..3 (never read: the target's own switches) and the stamp
    {18794, 300},  // output path and board list
    {37680, 10},   // disable flags
    {69, 360},     // search names
    {6793, 400},   // zone/net table
    {429, 2040},   // address list entries 1..255
};
// Byte 0 of the image, bit 0: SETUP.VX holds the whole image plus a tail of
// (byte 1 & 15) bytes; otherwise SETUP.VX is the input itself, which is
// shorter than the record unless the input has the full size.
inline constexpr std::uint8_t kControlWholeFile = 0x01;

inline std::vector<std::uint8_t> ExpandControlImage(std::string_view input) {
  std::vector<std::uint8_t> image(host::control_file::kSize, 0);
  if (input.size() >= image.size()) {
    std::copy_n(input.begin(), image.size(), image.begin());
    return image;
  }
  std::size_t at = 0;
  for (const Region& r : kControlRegions) {
    const std::size_t n = std::min(r.size, input.size() - at);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n,
                image.begin() + static_cast<std::ptrdiff_t>(r.offset));
    at += n;
  }
  return image;
}

// The other way, for seeds: the regions of a full image, trailing zeros dropped.
inline std::string CompactControlImage(const std::vector<std::uint8_t>& image) {
  std::string out;
  for (const Region& r : kControlRegions)
    out.append(image.begin() + static_cast<std::ptrdiff_t>(r.offset),
               image.begin() + static_cast<std::ptrdiff_t>(r.offset + r.size));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// ezy_config: LoadEzyConfig with fuzzed configuration files.
namespace ezy_input {
enum Part { kOptions, kEzy, kTask, kTaskSwitch, kConfig, kConstant, kTaskConfig, kLocalConfig };
// Options byte 0. The configuration files go to C:\EZY, the local config
// file to the current directory.
inline constexpr std::uint8_t kLowFreeSpace = 0x01;  // below the 256K the run needs
inline constexpr std::uint8_t kCurrentIsEzy = 0x02;  // the current directory is C:\EZY (else the root)
}  // namespace ezy_input

// area_record: OpenBoardFiles on a fuzzed MESSAGES.EZY and board files.
namespace area_input {
enum Part { kOptions, kAreas, kHeaders, kTexts, kMsgBasePath };
inline constexpr std::size_t kBoard = 0;        // 16-bit, default 1
inline constexpr std::size_t kMaxMsgAreas = 2;  // 16-bit, default 1536
inline constexpr std::size_t kFlags = 4;        // 8-bit
// Without this flag the area part is the board's own record (and what
// follows); the records before it are empty.
inline constexpr std::uint8_t kWholeAreaFile = 0x01;
}  // namespace area_input

// message: ReadMessageHeader, then WriteStoredMessage streaming the text.
namespace message_input {
enum Part { kOptions, kHeaders, kTexts, kAreaTag, kControl };
inline constexpr std::size_t kFlags = 0;            // 8-bit
inline constexpr std::size_t kMessage = 1;          // 16-bit, default 1
inline constexpr std::size_t kSize = 3;             // 32-bit, the text block size, used with kSizeGiven
inline constexpr std::size_t kFileNumber = 7;       // 32-bit signed, default 1
inline constexpr std::uint8_t kControlHeld = 0x01;  // the control part is a held control file
inline constexpr std::uint8_t kNumberTaken = 0x02;  // the first number's file exists already
inline constexpr std::uint8_t kSizeGiven = 0x04;    // else the scan's block size
}  // namespace message_input

// run: a whole run over one board. The board files belong to the board of
// the first fast-index record (board 1 when it names none in 1..1536).
namespace run_input {
enum Part { kFastIndex, kAreas, kHeaders, kTexts, kRegister };
}  // namespace run_input

// dos_path: the pure path functions and FullPath on the memory file system.
namespace path_input {
enum Part { kName, kCurrentDirectory, kPattern, kCandidate };
}  // namespace path_input

}  // namespace gleaner::fuzz
