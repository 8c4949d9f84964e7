// gleaner-sample: writes a sample EzyCom installation to try gleaner on.
#include <iostream>
#include <string>
#include <vector>

#include "sample/sample_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return gleaner::sample::RunSampleCli(args, std::cout, std::cerr, gleaner::sample::GleanerBeside());
}
