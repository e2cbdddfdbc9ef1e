#pragma once

namespace wendrel {

// Makes the standard streams carry bytes unchanged: binary standard input and
// output on Windows; on POSIX, a reader that closes our output must not kill
// the process with SIGPIPE, and a stream started closed keeps its number
// (reading ends at once, writing fails). Standard error keeps its mode.
void prepareStandardStreams();

}  // namespace wendrel
