/*
 * Runs a tool call in a fixed order: name, arguments, then the app. The first failure ends it with
 * an error envelope.
 */
#include "tools/tool_call.h"

#include <exception>

#include "bridge/app_exchange.h"
#include "bridge/app_request.h"
#include "json/writer.h"
#include "tools/validate_arguments.h"

namespace wendrel {

RawResult callTool(const ToolCallContext& context, const std::string& name, const json& arguments,
                   ExchangeStop* stop) {
  const json* tool = findTool(context.catalog, name);
  if (tool == nullptr) return RawResult(makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool"));
  try {
    // A tool without "inputSchema" throws here too and gives the same error code.
    validateArguments(arguments, tool->at("inputSchema"));
  } catch (const std::exception& error) {
    return RawResult(makeErrorEnvelope("invalid_arguments", error.what()));
  }
  RawResult result = sendAppRequest(context.endpoint, name, arguments, kExchangeDeadline, stop);
  // Set even when the exchange fails.
  result.setAskedApp();
  return result;
}

}  // namespace wendrel
