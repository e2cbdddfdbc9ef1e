#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/process_setup.h"

namespace wendrel {

void prepareStandardStreams() {
  // A standard stream started closed would hand its number to the next
  // descriptor opened, such as a connection to the app, and replies would go
  // there. /dev/null opened for reading holds the number: input ends at once
  // and writes fail, which the program notices.
  for (int fd = 0; fd <= 2; ++fd) {
    // open takes the lowest free number: this one, as those below are open.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)::open("/dev/null", O_RDONLY);
  }
  // A host that closes our output must not kill us: the failed write is
  // noticed and told by the exit code instead.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace wendrel
