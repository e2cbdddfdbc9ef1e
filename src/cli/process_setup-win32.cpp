#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "cli/process_setup.h"

namespace wendrel {

void prepareStandardStreams() {
  // Failures are ignored: a stream that cannot switch is used as it is.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace wendrel
