// Every end of the program: an exit code or a runtime stop, raised from
// anywhere, unwinding to the entry point, which runs the shutdown chain and
// returns the code. This is the only exception Gleaner throws.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gleaner {

struct ProgramEnd {
  int code = 0;
  bool runtime_stop = false;
  std::string place;  // for a runtime stop: operation and DOS file name
  // A console line shown where a runtime stop's is: after the shutdown chain,
  // so that the lines its steps write (the register's last commit) come
  // first, and none when a step ends the program again. Raised where no
  // console is at hand (a file name too long to join).
  std::string line;
};

// Ends the program with `code`.
[[noreturn]] void EndProgram(int code);
// Ends the program with `code` and a console line shown at the end.
[[noreturn]] void EndProgramWithLine(int code, std::string line);
// Runtime stop: "Runtime error <code> at <place>." is shown at the end.
[[noreturn]] void RuntimeStop(int code, std::string place);
// Ends with `code` when it is not 0: the check for file operations whose
// failure the program does not handle itself.
void StopOnError(int code, std::string_view operation, std::string_view file_name);

// The line a runtime stop leaves on the console (CP437).
std::string RuntimeErrorLine(const ProgramEnd& end);

// Shutdown steps run newest first; each is taken off the chain before it
// runs, so a step that ends the program again is not run twice and the older
// steps still run.
class ShutdownChain {
 public:
  using Step = std::function<void()>;
  // Returns a token that `Remove` takes.
  int Register(Step step);
  // Takes a step off the chain without running it.
  void Remove(int token);
  // Runs every step still on the chain; an end raised inside a step replaces
  // the recorded one.
  void Run(ProgramEnd& end);

 private:
  struct Entry {
    int token;
    Step step;
  };
  std::vector<Entry> steps_;
  int next_token_ = 1;
};

}  // namespace gleaner
