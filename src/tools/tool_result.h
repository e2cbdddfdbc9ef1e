#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bridge/raw_result.h"

namespace wendrel {

// Members to write beside a tool result's own, each as its name and its text
// "name":value, in name order; no name may be one of the tool result's own.
using ExtraMembers = std::vector<std::pair<std::string, std::string>>;

// The MCP tool result of a raw tool result, as the text around the raw
// result's compact text, which it holds twice: escaped as the string of the
// one text item, and as it is for structuredContent. Written out in order:
// head, the text escaped, middle, the text, tail. isError is true when the
// raw result has a top-level "error". No tree is built, and the text, which
// may be megabytes, is not copied here.
struct ToolResultText {
  std::string head;
  std::string middle;
  std::string tail;
};

ToolResultText makeToolResult(const RawResult& rawResult, const ExtraMembers& extraMembers);

}  // namespace wendrel
