/*
 * Splits a child's output into lines on top of readOutput(), keeping surplus bytes in pending_,
 * and runs a program from start to exit code in one call.
 */
#include "child_process.h"

#include <thread>
#include <utility>

namespace wendrel::testing {

std::string ChildProcess::readLine() {
  char buffer[65536];
  // Only new bytes are searched, so a reply of megabytes costs one pass.
  std::size_t searched = 0;
  for (;;) {
    const std::size_t lf = pending_.find('\n', searched);
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      return line;
    }
    searched = pending_.size();
    const std::size_t got = readOutput(buffer, sizeof buffer);
    // At the end of the output, a last line without LF is handed out once; the next call returns
    // "".
    if (got == 0) return std::exchange(pending_, std::string());
    pending_.append(buffer, got);
  }
}

std::string ChildProcess::readAll() {
  std::string text = std::exchange(pending_, std::string());
  char buffer[65536];
  while (const std::size_t got = readOutput(buffer, sizeof buffer)) text.append(buffer, got);
  return text;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& environment) {
  ChildProcess child(program, args, environment);
  std::thread feeder([&] {
    child.write(input);
    child.closeInput();
  });
  RunResult result;
  result.out = child.readAll();
  // The feeder uses child and input by reference, so it must end before either goes away.
  feeder.join();
  result.exitCode = child.finish(result.err);
  return result;
}

}  // namespace wendrel::testing
