// gleaner-sample's command line, apart from main so that tests can run it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace gleaner::sample {

// args without the program name. Exit code 0 when the sample was written
// (or, with --add-message, the message added), 1 when writing failed, 2 for
// a bad command line. `gleaner` is how the printed command calls gleaner
// (its path beside gleaner-sample, so that it works as copied).
int RunSampleCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const std::string& gleaner = "gleaner");

// The gleaner program beside the running gleaner-sample, or "gleaner" (the
// one on PATH) when there is none.
std::string GleanerBeside();

}  // namespace gleaner::sample
