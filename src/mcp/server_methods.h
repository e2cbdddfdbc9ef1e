#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/mcp_reply.h"
#include "mcp/tool_list_changes.h"
#include "tools/catalog.h"

namespace wendrel {

using json = nlohmann::json;

// What the methods of either protocol era work with. The catalog and the
// endpoint outlive the session; the tool list's changes are the session's.
struct ServerContext {
  const ToolCatalog& catalog;
  const std::string& endpoint;
  ToolListChanges& toolList;
};

// A method's answer before its era wraps it into a reply.
struct MethodResult {
  enum class Kind {
    result,      // the result of a JSON-RPC success reply
    toolResult,  // a tools/call result: the raw tool result from callTool
    notification // a complete message sent instead of a reply
  };
  MethodResult(Kind kind, json value) : kind(kind), value(std::move(value)) {}
  explicit MethodResult(RawResult toolResult) : kind(Kind::toolResult), toolResult(std::move(toolResult)) {}

  Kind kind;
  json value;            // unless a tool result
  RawResult toolResult;  // only a tool result
  // Lines the answer revealed to be due, written before the reply.
  std::vector<std::string> notices;
};

// The reply that carries a method's answer to the request with this id: a
// JSON-RPC success holding the result, or the notification itself, after the
// answer's notices. The members of resultMembers join the result of a success.
McpReply replyTo(const json& id, MethodResult answer, const ResultMembers& resultMembers);
McpReply replyTo(const json& id, MethodResult answer);

extern const char* const kInstructions;

// The tool that is always offered: it tells what the app offers besides.
extern const char* const kStatusTool;

// {"name":...,"version":...}: the server's identity in both eras.
json serverInfo();

// {"tools":{"listChanged":true}}: the server's capabilities in both eras.
json serverCapabilities();

// The catalog entries a status result, in compact text, offers: the status
// tool always, and every entry that its "capabilities" array names (an error
// or anything else offers the status tool alone).
ToolSet offeredTools(const ToolCatalog& catalog, std::string_view status);

// The set offered when the app cannot be reached.
ToolSet statusToolOnly(const ToolCatalog& catalog);

// {"tools":[...]}: the catalog entries the app offers now, asked afresh every
// time; the status tool is always listed, and the listing is what the client
// was told. A "cursor" in params is refused with -32602 (RpcError).
json listTools(const ServerContext& context, const json& params);

// Runs the tool that params names with its "arguments" (an empty object when
// absent) and returns its raw result; every failure of the tool itself is
// inside that result. A status call that reached for the app also tells the
// tool list what the app offers. params without a string "name" raise -32602
// (RpcError).
MethodResult callToolMethod(const ServerContext& context, const json& params);

}  // namespace wendrel
