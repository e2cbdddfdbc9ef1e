#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/app_exchange.h"
#include "mcp/mcp_reply.h"
#include "mcp/tool_list_changes.h"
#include "tools/catalog.h"
#include "tools/tool_call.h"

namespace wendrel {

using json = nlohmann::json;

// What the methods of either protocol era work with. The catalog and the
// endpoint outlive the session; the tool list's changes are the session's.
struct ServerContext {
  const ToolCatalog& catalog;
  const std::string& endpoint;
  ToolListChanges& toolList;
};

extern const char* const kInstructions;

// The tool that is always offered: it tells what the app offers besides.
extern const char* const kStatusTool;

// The app's part of a request, or of the session's own look at the app: the
// exchange that a tools/call or tools/list waits for, which can run away from
// the session's state, and what its answer is made into afterwards.
struct AppCall {
  enum class Kind {
    toolCall,   // a tools/call: the tool's raw result
    toolsList,  // a tools/list: the app's status, made into the listing
    watch       // the session's look at the app while idle: no reply at all
  };
  Kind kind = Kind::toolCall;
  std::string tool;                 // toolCall: the tool's name
  const json* arguments = nullptr;  // toolCall: inside the request, which the caller keeps
  bool cachingHints = false;        // toolsList: the stateless revision's ttlMs and cacheScope
  std::chrono::nanoseconds deadline = kExchangeDeadline;

  // Whether the answer tells the session what the app offers: only the
  // session's thread may then finish it.
  bool informsToolList() const { return kind != Kind::toolCall || tool == kStatusTool; }
};

// A method's answer before its era wraps it into a reply.
struct MethodResult {
  enum class Kind {
    result,       // the result of a JSON-RPC success reply
    toolResult,   // a tools/call result: the raw tool result from callTool
    notification, // a complete message sent instead of a reply
    appCall       // not answered yet: the app has to be asked first
  };
  MethodResult(Kind kind, json value) : kind(kind), value(std::move(value)) {}
  explicit MethodResult(RawResult toolResult) : kind(Kind::toolResult), toolResult(std::move(toolResult)) {}
  explicit MethodResult(AppCall call) : kind(Kind::appCall), call(std::move(call)) {}

  Kind kind;
  json value;            // a result or a notification
  RawResult toolResult;  // only a tool result
  AppCall call;          // only an app call
  // Lines the answer revealed to be due, written before the reply.
  std::vector<std::string> notices;
};

// The reply that carries a method's answer to the request with this id: a
// JSON-RPC success holding the result, or the notification itself, after the
// answer's notices. The members of resultMembers join the result of a success.
McpReply replyTo(const json& id, MethodResult answer, const ResultMembers& resultMembers);
McpReply replyTo(const json& id, MethodResult answer);

// {"name":...,"version":...}: the server's identity in both eras.
json serverInfo();

// {"tools":{"listChanged":true}}: the server's capabilities in both eras.
json serverCapabilities();

// The catalog entries a status result, in compact text, offers: the status
// tool always, and every entry that its "capabilities" array names (an error
// or anything else offers the status tool alone).
ToolSet offeredTools(const ToolCatalog& catalog, std::string_view status);

// Adds the stateless revision's caching hints: its answers follow the app's
// live state and one user's pipe.
void addCachingHints(json& result);

// The set offered when the app cannot be reached.
ToolSet statusToolOnly(const ToolCatalog& catalog);

// tools/list: the app's status is asked afresh every time. A "cursor" in
// params is refused with -32602 (RpcError).
AppCall listToolsCall(const json& params, bool cachingHints);

// tools/call of the tool that params names with its "arguments" (an empty
// object when absent; the call points into params). params without a string
// "name" raise -32602 (RpcError).
AppCall toolCallCall(const json& params);

// Makes the exchange an app call waits for, on whatever thread; every failure
// is inside the raw result. stop, when given, ends it from another thread.
RawResult runAppCall(const ToolCallContext& context, const AppCall& call, ExchangeStop* stop = nullptr);

// The reply to a tools/call whose answer tells the session nothing (see
// AppCall::informsToolList), made on any thread.
McpReply toolCallReply(const json& id, RawResult result, const ResultMembers& members);

// The reply to a request's app call, on the session's thread. A tools/list
// listing ({"tools":[...]}: the status tool always, then the entries the app
// offers) is what the client was told; a status call that reached for the app
// tells the tool list what the app offers, and the notices that makes due
// come before the reply.
McpReply finishAppCall(const ServerContext& context, const json& id, const AppCall& call, RawResult result,
                       const ResultMembers& members);

}  // namespace wendrel
