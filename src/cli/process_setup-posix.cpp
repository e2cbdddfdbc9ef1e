#include <csignal>

#include "cli/process_setup.h"

namespace wendrel {

void prepareStandardStreams() {
  // A host that closes our output must not kill us mid-conversation; write
  // errors then go unnoticed and the loop runs on until input ends.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace wendrel
