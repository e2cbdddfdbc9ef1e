#include "tools/tool_call.h"

#include <exception>
#include <utility>

#include "bridge/app_request.h"
#include "json/writer.h"
#include "tools/validate_arguments.h"

namespace wendrel {

json callTool(const ToolCallContext& context, const std::string& name, const json& arguments) {
  const json* tool = findTool(context.catalog, name);
  if (tool == nullptr) return makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool");
  try {
    validateArguments(arguments, tool->at("inputSchema"));
  } catch (const std::exception& error) {
    return makeErrorEnvelope("invalid_arguments", error.what());
  }
  return sendAppRequest(context.endpoint, name, arguments);
}

json makeToolResult(json rawResult) {
  const bool isError = rawResult.is_object() && rawResult.contains("error");
  json item = json::object();
  item["type"] = "text";
  item["text"] = toCompactText(rawResult);
  json result = json::object();
  result["content"] = json::array();
  result["content"].push_back(std::move(item));
  result["isError"] = isError;
  result["structuredContent"] = std::move(rawResult);
  return result;
}

const std::string& toolResultText(const json& toolResult) {
  return toolResult.at("content").at(0).at("text").get_ref<const std::string&>();
}

}  // namespace wendrel
