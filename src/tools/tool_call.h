#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "bridge/app_request.h"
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
// never thrown. stop, when given, ends the app's exchange from another thread.
RawResult callTool(const ToolCallContext& context, const std::string& name, const json& arguments,
                   ExchangeStop* stop = nullptr);

}  // namespace wendrel
