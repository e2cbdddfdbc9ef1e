#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace wendrel {

using json = nlohmann::json;

// What the session writes for one frame: nothing, or one line holding a
// JSON-RPC message. The reply owns every tree its line comes from and frees
// them only when it is destroyed, after it has been written and flushed, so a
// large tree's teardown never delays the answer.
class McpReply {
 public:
  // No line at all: the frame was a notification.
  McpReply() = default;

  // A message written as its compact text.
  static McpReply message(json message);

  // A message whose "result" is a tool result from makeToolResult. Its
  // structuredContent is written from the tool result's text item, which is
  // already its compact text, so a large result is serialised once; the text
  // item itself is escaped on its way out, never held escaped in memory.
  static McpReply toolCall(json message);

  bool empty() const { return !present_; }

  // The line, without its LF: exactly what write sends.
  std::string text() const;

  // Writes the line and its LF, then flushes. Returns the length of the line
  // without its LF.
  std::size_t write(std::ostream& out) const;

  // Keeps another tree (such as the request the reply answers) until the
  // reply itself goes.
  void holdUntilWritten(json value) { held_ = std::move(value); }

  // The message itself, for tests and callers that inspect a reply.
  const json& value() const { return message_; }

 private:
  json message_;
  json held_;
  // The message's compact text. For a tool call, the text item's string is
  // empty at textAt_, and the text ends where structuredContent's text and the
  // two closing braces go.
  std::string head_;
  std::size_t textAt_ = 0;
  bool present_ = false;
  bool toolCall_ = false;
};

}  // namespace wendrel
