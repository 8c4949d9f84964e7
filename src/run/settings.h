// The settings from the environment, beside the option table: each variable
// Gleaner or its tests read, with the layer and function that read it and
// its lines in --help. --help, the manual page's ENVIRONMENT section (a test
// holds it to the table) and the warning of a setting misspelt all come from
// this table, so a new setting is one row here and its use where it is read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "run/linux_options.h"

namespace gleaner::run {

// The layer whose code reads a setting (README, "Source layout").
enum class SettingLayer { kPlatform, kEzycom, kRun, kMain, kBenchmark };
std::string_view LayerName(SettingLayer layer);

struct SettingSpec {
  std::string_view name;  // GLEANER_DRIVE_<letter> stands for its 26 drives
  // A product setting is documented (--help where `form` is given, the
  // manual); a test hook is set by the tests' and benchmark's harness.
  bool product;
  SettingLayer layer;
  std::string_view reader_file;  // from the source tree's top
  std::string_view reader;       // the function in it that reads the value
  std::string_view form;         // as --help shows it ("GLEANER_LOG=full"); "" for none there
  std::string_view help;         // its lines in --help, '\n' between them
  // A setting the run itself reads: takes the value ("" when unset) into
  // the invocation. Returns the line that refuses it, or "".
  std::string (*take)(Invocation& invocation, std::string_view value);
  // A setting another layer reads where it is used, checked before
  // anything is read: the line that refuses the value, or "".
  std::string (*check)(std::string_view value);
};

// Every setting there is, in the order --help lists them.
const std::vector<SettingSpec>& SettingTable();

// The "Environment:" part of --help, from the table (lines ended by '\n').
std::string EnvironmentUsage();

// The environment's settings as a run checks them before it reads
// anything: `refusal`, a value that is none (the rows' checks), ends the
// run; each name that begins with GLEANER_ and is no row gets a warning
// naming the nearest product setting (a setting misspelt is otherwise
// ignored in silence).
struct SettingsCheck {
  std::string refusal;
  std::vector<std::string> warnings;
};
SettingsCheck CheckSettings(const platform::Process& process);

// The product setting nearest to `name` (edit distance, case aside; of two
// as near, the first in the table).
std::string NearestSetting(std::string_view name);

}  // namespace gleaner::run
