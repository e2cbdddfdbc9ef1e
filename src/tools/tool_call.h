#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/catalog.h"

namespace wendrel {

using json = nlohmann::json;

// What a tool call needs besides the call itself; both live as long as the process.
struct ToolCallContext {
  const ToolCatalog& catalog;
  const std::string& endpoint;
};

// Looks the tool up, validates the arguments against its schema and only then
// forwards the call to the app. Returns the raw tool result: the app's result
// object, or an object with a top-level "error". Tool failures are returned,
// never thrown.
json callTool(const ToolCallContext& context, const std::string& name, const json& arguments);

// Wraps a raw tool result as an MCP tool result: one text item holding the
// result as compact JSON, the result itself as structuredContent, and isError
// when the result has a top-level "error".
json makeToolResult(json rawResult);

// The text item of a tool result made by makeToolResult: the compact text of
// its structuredContent, so a writer can reuse it instead of serialising the
// same value again.
const std::string& toolResultText(const json& toolResult);

}  // namespace wendrel
