#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mcp/mcp_reply.h"
#include "mcp/server_methods.h"

namespace wendrel {

using json = nlohmann::json;

// The protocol revision served without a handshake.
extern const char* const kModernProtocolVersion;

// The JSON-RPC error code of a listen beyond ToolListChanges::kMaxSubscriptions.
inline constexpr int kTooManySubscriptions = -32001;

// True when params is an object whose "_meta" object names a protocol
// version: such a message belongs to the stateless revision, whatever else it
// holds. No client of the handshake revisions sends that reserved key.
bool isModernMessage(const json& params);

// Answers a request of the stateless revision: checks the per-request _meta,
// then serves "server/discover", "tools/list", "tools/call" and
// "subscriptions/listen" (the two that ask the app as an app call). Keeps no
// state of its own beyond the tool list's changes and subscriptions in the
// context. JSON-RPC errors are raised as RpcError for the caller to turn into
// the error reply.
MethodResult answerModernRequest(const ServerContext& context, const json& id, const std::string& method,
                                 const json& params);

// The members every result of the stateless revision carries.
const ResultMembers& modernResultMembers();

}  // namespace wendrel
