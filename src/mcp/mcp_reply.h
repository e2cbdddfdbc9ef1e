#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "bridge/app_request.h"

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

  // The reply to a tools/call request: {"id":id,"jsonrpc":"2.0","result":R},
  // where R holds the era's own members (names other than "content",
  // "isError" and "structuredContent"), one text item with the compact text
  // of rawResult, isError when rawResult has a top-level "error", and
  // rawResult itself as structuredContent. The line is built as text, with no
  // message tree: the result is serialised at most once (not at all when it
  // came as compact text) and written twice, the text item escaped on its
  // way out, never held escaped in memory.
  static McpReply toolCall(const json& id, RawResult rawResult, const json& members);

  bool empty() const { return !present_; }

  // The line, without its LF: exactly what write sends.
  std::string text() const;

  // Writes the line and its LF, then flushes. Returns the length of the line
  // without its LF.
  std::size_t write(std::ostream& out) const;

  // Keeps another tree (such as the request the reply answers) until the
  // reply itself goes.
  void holdUntilWritten(json value) { held_ = std::move(value); }

  // The message the line holds, for tests and callers that inspect a reply.
  json value() const;

 private:
  // The result's compact text, in rawResult_ or in text_.
  std::string_view resultText() const { return rawResult_.holdsText() ? rawResult_.text() : text_; }

  // The message; for a tool call, its raw result. Both are kept until the
  // reply goes.
  json message_;
  RawResult rawResult_;
  json held_;
  // The line. For a tool call, head_ ends where structuredContent's text
  // goes, its text item's string is empty at textAt_, and tail_ closes it.
  std::string head_;
  std::string text_;
  std::string tail_;
  std::size_t textAt_ = 0;
  bool present_ = false;
  bool toolCall_ = false;
};

}  // namespace wendrel
