/*
 * Raises program ends as ProgramEnd exceptions and keeps the chain of steps that run once one has
 * been caught. The caller of Run passes in the caught end and reads the final one from the same
 * object.
 */
#include "support/program_end.h"

#include <string_view>

namespace gleaner {

void EndProgram(int code) { throw ProgramEnd{code, false, {}, {}}; }

void EndProgramWithLine(int code, std::string line) { throw ProgramEnd{code, false, {}, std::move(line)}; }

void RuntimeStop(int code, std::string place) { throw ProgramEnd{code, true, std::move(place), {}}; }

void StopOnError(int code, std::string_view operation, std::string_view file_name) {
  if (code == 0) return;
  // DOS codes are one byte; the platform's flags above it are not part of it.
  code &= 0xFF;
  std::string place(operation);
  if (!file_name.empty()) {
    place += ' ';
    place += file_name;
  }
  RuntimeStop(code, std::move(place));
}

std::string RuntimeErrorLine(const ProgramEnd& end) {
  return "Runtime error " + std::to_string(end.code) + " at " + end.place + ".";
}

int ShutdownChain::Register(Step step) {
  // Numbers are not reused, so the token of a step that has already run matches nothing in Remove.
  int token = next_token_++;
  steps_.push_back({token, std::move(step)});
  return token;
}

void ShutdownChain::Remove(int token) {
  for (auto it = steps_.begin(); it != steps_.end(); ++it) {
    if (it->token == token) {
      steps_.erase(it);
      return;
    }
  }
}

void ShutdownChain::Run(ProgramEnd& end) {
  while (!steps_.empty()) {
    // Moved out and popped before the call, so the step may itself register or remove steps; one
    // registered now runs next.
    Step step = std::move(steps_.back().step);
    steps_.pop_back();
    try {
      step();
    } catch (const ProgramEnd& again) {
      end = again;
    }
  }
}

}  // namespace gleaner
