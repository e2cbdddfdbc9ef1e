#include "mcp/modern_era.h"

#include <string_view>
#include <utility>

#include "mcp/rpc_error.h"

namespace wendrel {

const char* const kModernProtocolVersion = "2026-07-28";

namespace {

const char* const kVersionKey = "io.modelcontextprotocol/protocolVersion";
const char* const kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
const char* const kLogLevelKey = "io.modelcontextprotocol/logLevel";
const char* const kServerInfoKey = "io.modelcontextprotocol/serverInfo";
const char* const kSubscriptionIdKey = "io.modelcontextprotocol/subscriptionId";

bool isLogLevel(const json& level) {
  static const char* const kLevels[] = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  if (!level.is_string()) return false;
  const std::string& text = level.get_ref<const std::string&>();
  for (const char* name : kLevels) {
    if (text == name) return true;
  }
  return false;
}

// The per-request envelope, checked before the method is looked at.
void checkMeta(const json& meta) {
  const json& version = meta.at(kVersionKey);
  if (!version.is_string()) throw RpcError(-32602, "Invalid protocol version");
  if (version != kModernProtocolVersion) {
    throw RpcError(-32022, "Unsupported protocol version",
                   json{{"requested", version}, {"supported", json::array({kModernProtocolVersion})}});
  }
  auto capabilities = meta.find(kCapabilitiesKey);
  if (capabilities == meta.end() || !capabilities->is_object()) {
    throw RpcError(-32602, "Client capabilities are required");
  }
  auto level = meta.find(kLogLevelKey);
  if (level != meta.end() && !isLogLevel(*level)) throw RpcError(-32602, "Invalid log level");
}

MethodResult discover() {
  json result = json::object();
  result["supportedVersions"] = json::array({kModernProtocolVersion});
  result["capabilities"] = serverCapabilities();
  result["instructions"] = kInstructions;
  addCachingHints(result);
  return MethodResult{MethodResult::Kind::result, std::move(result)};
}

// Tool-list changes are the only notifications the server can honour: a
// listen that asks for them is kept until it is cancelled (the listen gets no
// response while input lasts), and the acknowledgement names them alone. Any
// other listen is acknowledged with an empty filter and nothing is kept.
MethodResult acknowledgeSubscription(const ServerContext& context, const json& id, const json& params) {
  auto filter = params.find("notifications");
  if (filter == params.end() || !filter->is_object()) {
    throw RpcError(-32602, "Notifications filter must be an object");
  }
  auto tools = filter->find("toolsListChanged");
  const bool toolChanges = tools != filter->end() && *tools == true;
  json agreed = json::object();
  if (toolChanges) {
    if (!context.toolList.subscribe(id)) throw RpcError(kTooManySubscriptions, "Too many open subscriptions");
    agreed["toolsListChanged"] = true;
  } else {
    context.toolList.unsubscribe(id);
  }
  json acknowledgement = json::object();
  acknowledgement["jsonrpc"] = "2.0";
  acknowledgement["method"] = "notifications/subscriptions/acknowledged";
  acknowledgement["params"] = {{"_meta", {{kSubscriptionIdKey, id}}}, {"notifications", std::move(agreed)}};
  return MethodResult{MethodResult::Kind::notification, std::move(acknowledgement)};
}

MethodResult dispatch(const ServerContext& context, const json& id, const std::string& method, const json& params) {
  if (method == "server/discover") return discover();
  if (method == "tools/list") return MethodResult(listToolsCall(params, true));
  if (method == "tools/call") return MethodResult(toolCallCall(params));
  if (method == "subscriptions/listen") return acknowledgeSubscription(context, id, params);
  throw RpcError(-32601, "Method not found");
}

}  // namespace

bool isModernMessage(const json& params) {
  if (!params.is_object()) return false;
  auto meta = params.find("_meta");
  return meta != params.end() && meta->is_object() && meta->contains(kVersionKey);
}

MethodResult answerModernRequest(const ServerContext& context, const json& id, const std::string& method,
                                 const json& params) {
  checkMeta(params.at("_meta"));
  return dispatch(context, id, method, params);
}

const ResultMembers& modernResultMembers() {
  // Every result of this revision says it is complete and who answered;
  // those members are serialised once, not per reply.
  static const ResultMembers members(json{{"_meta", {{kServerInfoKey, serverInfo()}}}, {"resultType", "complete"}});
  return members;
}

}  // namespace wendrel
