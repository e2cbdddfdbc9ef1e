#include "child_process.h"

#include <thread>

namespace wendrel::testing {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input) {
  ChildProcess child(program, args);
  std::thread feeder([&] {
    child.write(input);
    child.closeInput();
  });
  RunResult result;
  result.out = child.readAll();
  feeder.join();
  result.exitCode = child.finish(result.err);
  return result;
}

}  // namespace wendrel::testing
