#pragma once

#include <istream>
#include <ostream>

namespace wendrel {

inline constexpr const char* kUsage =
    "Usage: wendrel-agent --endpoint <local app endpoint> mcp | call <tool> <arguments.json>";

// The whole program after stream set-up: reads the positional command line,
// builds the tool catalog and runs the chosen mode, or prints the name and
// version for "--version" alone. Returns the exit code.
int runProgram(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace wendrel
