#pragma once

namespace wendrel {

// Makes the standard streams carry bytes unchanged: binary standard input and
// output on Windows; on POSIX, a reader that closes our output must not kill
// the process with SIGPIPE. Standard error is left as it is.
void prepareStandardStreams();

}  // namespace wendrel
