// What the fault sweep and the hostile-base tests need around a run (the
// whole program in-process on a TestPlatform with its call log): the lines
// the screen showed, the register's records and the checksum of a header as
// it lies in its board file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixture/ezy_fixture.h"
#include "harness.h"
#include "test_platform.h"

namespace gleaner::testing::sweep {

// One file call as it reached the disk.
using platform::Call;

bool HasLine(const std::vector<std::string>& lines, const std::string& text);
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// The checksum the register keeps for message `message` (1-based) of
// `board`, from the header as it lies in the board's header file.
std::uint32_t ChecksumOnDisk(const Installation& inst, std::uint16_t board, std::uint16_t message);

// A name the output directory may hold for a stored message: digits and ".MSG".
bool IsStoredMessageName(const std::string& name);

// Every regular file below `dir` (relative name, contents), sorted, except
// those named in `skip` and those below a directory named there.
std::vector<std::pair<std::string, fixture::Bytes>> Snapshot(const std::string& dir,
                                                             const std::vector<std::string>& skip = {});

}  // namespace gleaner::testing::sweep
