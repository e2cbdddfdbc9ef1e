#include "mcp/mcp_session.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#include "bridge/app_exchange.h"
#include "bridge/app_request.h"
#include "json/heap_policy.h"
#include "json/strict_reader.h"
#include "json/teardown.h"
#include "json/writer.h"
#include "mcp/frame_source.h"
#include "mcp/modern_era.h"
#include "mcp/rpc_error.h"
#include "mcp/stdio_framing.h"

namespace wendrel {
namespace {

const char* const kLegacyProtocolVersion = "2025-06-18";

// A frame, its reply and the app exchanges they took, of this many bytes
// together, leave enough freed memory behind to be worth giving back.
constexpr std::size_t kLargeMessageBytes = 1024 * 1024;

bool isValidEnvelope(const json& message) {
  if (!message.is_object()) return false;
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return false;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  auto id = message.find("id");
  return id == message.end() || id->is_string() || id->is_number();
}

bool hasMemberOfType(const json& object, const char* name, json::value_t type) {
  auto member = object.find(name);
  return member != object.end() && member->type() == type;
}

McpReply errorReply(const json& id, const RpcError& error) {
  json message = makeJsonRpcError(id, error.code(), error.what());
  if (!error.data().is_null()) message["error"]["data"] = error.data();
  return McpReply::message(std::move(message));
}

}  // namespace

void McpSession::run(std::istream& in, std::ostream& out) {
  FrameSource source(in);
  for (;;) {
    std::size_t frameSize = 0;
    const std::uint64_t exchangedBefore = exchangedBytes();
    {
      McpReply reply;
      try {
        std::string frame;
        const FrameSource::Status status =
            toolList_.watching() ? source.next(frame, toolList_.lastAsked() + watch_.interval) : source.next(frame);
        if (status == FrameSource::Status::ended) return;
        if (status == FrameSource::Status::timedOut) {
          watchWhileIdle(out);
        } else {
          frameSize = frame.size();
          reply = handleFrame(std::move(frame));
        }
      } catch (const std::exception&) {
        // Only an over-long line gets here; handleFrame answers everything else.
        frameSize = kFrameLimit;
        reply = McpReply::message(makeJsonRpcError(nullptr, -32700, "Invalid JSON frame"));
      }
      frameSize += reply.write(out);
    }
    // Only after the reply and its trees are gone. The app's side counts as
    // well: a large reply read into a tree and answered in one short line
    // leaves as much behind as a large line does.
    if (frameSize + (exchangedBytes() - exchangedBefore) >= kLargeMessageBytes) returnSpareMemory();
  }
}

void McpSession::watchWhileIdle(std::ostream& out) {
  std::string notices;
  try {
    notices = watchApp();
  } catch (const std::exception&) {
    // Only an allocation can fail here; the next look may do better, and no
    // frame is owed a line for it.
    return;
  }
  if (notices.empty()) return;
  writeLine(out, {notices});
  out.flush();
}

std::string McpSession::watchApp() {
  // Counted from the start, so that even a look that fails waits its turn.
  toolList_.asking();
  const RawResult status = sendAppRequest(context_.endpoint, kStatusTool, json::object(), watch_.exchange);
  std::string lines;
  for (const std::string& notice : toolList_.learned(offeredTools(context_.catalog, status.text()))) {
    if (!lines.empty()) lines += '\n';
    lines += notice;
  }
  return lines;
}

McpReply McpSession::handleFrame(std::string frame) {
  json message;
  try {
    message = parseStrictJson(frame);
  } catch (const std::exception&) {
    return McpReply::message(makeJsonRpcError(nullptr, -32700, "Invalid JSON frame"));
  }
  // The parsed value holds all it needs: a frame of megabytes is released
  // before the tool call builds its request and reads the app's reply.
  std::string().swap(frame);
  if (!isValidEnvelope(message)) return McpReply::message(makeJsonRpcError(nullptr, -32600, "Invalid Request"));

  const std::string& method = message["method"].get_ref<const std::string&>();
  auto found = message.find("params");
  static const json noParams = json::object();
  const json& params = found == message.end() ? noParams : *found;

  if (!message.contains("id")) {
    handleNotification(method, params);
    return McpReply();
  }
  McpReply reply;
  try {
    reply = answerRequest(message["id"], method, params);
  } catch (const std::exception&) {
    // Nothing a well-formed request holds raises here; this keeps an
    // allocation failure from ending the conversation.
    reply = McpReply::message(makeJsonRpcError(message["id"], -32603, "Internal error"));
  }
  // The request's tree goes with the reply, after the line is written.
  reply.holdUntilWritten(std::move(message));
  return reply;
}

McpReply McpSession::answerRequest(const json& id, const std::string& method, const json& params) {
  try {
    if (isModernMessage(params)) return answerModernRequest(context_, id, method, params);
    if (!params.is_object()) throw RpcError(-32602, "Parameters must be an object");
    return replyTo(id, answerLegacy(method, params));
  } catch (const RpcError& error) {
    return errorReply(id, error);
  }
}

// Notifications get no reply in either era. The handshake's own notification
// counts only outside the stateless era; a cancellation counts only when it
// names an open subscription, which then ends.
void McpSession::handleNotification(const std::string& method, const json& params) {
  if (method == "notifications/initialized" && initialized_ && !isModernMessage(params)) {
    ready_ = true;
    toolList_.handshakeComplete();
  } else if (method == "notifications/cancelled" && params.is_object()) {
    if (auto requestId = params.find("requestId"); requestId != params.end()) toolList_.unsubscribe(*requestId);
  }
}

MethodResult McpSession::answerLegacy(const std::string& method, const json& params) {
  if (method == "initialize") return initialize(params);
  if (method == "ping") return MethodResult{MethodResult::Kind::result, json::object()};
  if (!ready_) throw RpcError(-32000, "Initialize and send notifications/initialized first");
  if (method == "tools/list") return MethodResult{MethodResult::Kind::result, listTools(context_, params)};
  if (method == "tools/call") return callToolMethod(context_, params);
  throw RpcError(-32601, "Method not found");
}

MethodResult McpSession::initialize(const json& params) {
  if (initialized_) throw RpcError(-32600, "Already initialized");
  // The client's version is neither compared nor echoed: any string passes.
  if (!hasMemberOfType(params, "protocolVersion", json::value_t::string) ||
      !hasMemberOfType(params, "clientInfo", json::value_t::object) ||
      !hasMemberOfType(params, "capabilities", json::value_t::object)) {
    throw RpcError(-32602, "Invalid initialize parameters");
  }
  initialized_ = true;
  json result = json::object();
  result["protocolVersion"] = kLegacyProtocolVersion;
  result["capabilities"] = serverCapabilities();
  result["serverInfo"] = serverInfo();
  result["instructions"] = kInstructions;
  return MethodResult{MethodResult::Kind::result, std::move(result)};
}

}  // namespace wendrel
