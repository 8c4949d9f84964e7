// The documented exit codes. A runtime stop ends with its own error code.
#pragma once

namespace gleaner::exit_code {

inline constexpr int kNormal = 0;
inline constexpr int kRefused = 1;        // help screen, version, start-up, missing file
inline constexpr int kBoardRefused = 2;   // a board holding a pick cannot be opened
inline constexpr int kWriteFailed = 255;  // a stored message cannot be created or written
// SIGTERM or SIGHUP: 128 + the signal number, after the register is saved.
inline constexpr int kSignalBase = 128;

}  // namespace gleaner::exit_code
