#pragma once

namespace wendrel {

// What the process's exit code says, beside 0 (success), 1 (call mode: the
// tool's result is an error) and 2 (the command line or the argument file).

// Standard output could not be written in full: call mode's result, or an
// MCP mode line, is lost. sysexits' EX_IOERR; 3 is what abort() ends with
// on Windows, and a crash must not read as this.
inline constexpr int kOutputLostExitCode = 74;

}  // namespace wendrel
