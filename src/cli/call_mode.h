#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tools/tool_call.h"

namespace wendrel {

inline constexpr std::size_t kArgumentFileLimit = 4194304;

// One tool call with its arguments read from a JSON file. Prints the raw tool
// result as one line and returns 0, or 1 when the result has an "error"; an
// unreadable, over-long or non-JSON argument file prints an
// "invalid_arguments" envelope and returns 2. A line that cannot be written
// in full returns kOutputLostExitCode instead, with one line on err saying
// so, and whether the call may have reached the app.
int runCallMode(const ToolCallContext& context, const std::string& tool, const std::string& argumentPath,
                std::ostream& out, std::ostream& err);

}  // namespace wendrel
