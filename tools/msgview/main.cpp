// gleaner-msgview: shows stored messages (*.MSG) on a terminal.
#include <iostream>
#include <string>
#include <vector>

#include "msgview/msgview.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return gleaner::msgview::RunMsgView(args, std::cout, std::cerr);
}
