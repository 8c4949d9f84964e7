// gleaner-sample's command line, apart from main so that tests can run it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace gleaner::sample {

// args without the program name. Exit code 0 when the sample was written,
// 1 when writing failed, 2 for a bad command line.
int RunSampleCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gleaner::sample
