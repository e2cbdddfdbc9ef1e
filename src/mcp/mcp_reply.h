#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/raw_result.h"
#include "tools/tool_result.h"

namespace wendrel {

using json = nlohmann::json;

// Members a protocol era adds to every result, such as its "_meta", with
// their compact text made once instead of per reply. Names must differ from
// a tool result's own ("content", "isError", "structuredContent"): the
// constructor refuses them with std::logic_error.
class ResultMembers {
 public:
  ResultMembers() : value_(json::object()) {}
  explicit ResultMembers(json members);

  const json& value() const { return value_; }
  // Each member's name and its text "name":value, in name order.
  const ExtraMembers& texts() const { return texts_; }

 private:
  json value_;
  ExtraMembers texts_;
};

// What the session writes for one frame: nothing, or one line holding a
// JSON-RPC message, after any notifications the frame revealed to be due
// (each a line of its own). The reply owns what its line comes from (a
// message's tree, a tool result's text, the request's tree) and frees it only
// when it is destroyed, after it has been written and flushed, so a large
// tree's teardown never delays the answer.
class McpReply {
 public:
  // No line at all: the frame was a notification.
  McpReply() = default;
  // The trees may be large and memory may have run out: they are dismantled
  // first, since their own teardown would need memory.
  ~McpReply();
  McpReply(const McpReply&) = default;
  McpReply(McpReply&&) = default;
  McpReply& operator=(const McpReply&) = default;
  McpReply& operator=(McpReply&&) = default;

  // A message written as its compact text.
  static McpReply message(json message);

  // The reply to a tools/call request: {"id":id,"jsonrpc":"2.0","result":R},
  // where R is the tool result of rawResult with the era's members. The
  // result's compact text is written twice, the text item's copy escaped on
  // its way out, never held escaped in memory.
  static McpReply toolCall(const json& id, RawResult rawResult, const ResultMembers& members);

  bool empty() const { return !present_ && notices_.empty(); }

  // Lines written before the reply's own, in order.
  void precedeBy(std::vector<std::string> notices) { notices_ = std::move(notices); }

  // Writes the notices and the line, each with its LF, and flushes. Returns
  // the length of the lines without their LFs.
  std::size_t write(std::ostream& out) const;

  // Keeps another tree (such as the request the reply answers) until the
  // reply itself goes.
  void holdUntilWritten(json value) { held_ = std::move(value); }

 private:
  std::size_t writeReply(std::ostream& out) const;

  // The message, or for a tool call its raw result; either is kept until
  // the reply goes.
  json message_;
  RawResult rawResult_;
  json held_;
  std::vector<std::string> notices_;
  // The line; for a tool call, the text around the result's two copies.
  std::string head_;
  std::string middle_;
  std::string tail_;
  bool present_ = false;
  bool toolCall_ = false;
};

}  // namespace wendrel
