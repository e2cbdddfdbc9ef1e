#include <iostream>

#include "cli/command_line.h"
#include "cli/process_setup.h"

int main(int argc, char** argv) {
  wendrel::prepareStandardStreams();
  // Unsynchronised streams get real buffers, so frames are scanned in bulk.
  std::ios::sync_with_stdio(false);
  return wendrel::runProgram(argc, argv, std::cin, std::cout, std::cerr);
}
