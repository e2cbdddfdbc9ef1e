/*
 * Builds a reply's text ahead of time and writes it later, after its notices and with one flush
 * for all. A plain message is a single finished text; a tool call keeps its result's text once and
 * stores only what surrounds the two copies in the line.
 */
#include "mcp/mcp_reply.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "json/fast_writer.h"
#include "json/teardown.h"
#include "json/writer.h"
#include "mcp/stdio_framing.h"

namespace wendrel {

McpReply::~McpReply() {
  dismantle(message_);
  dismantle(held_);
}

McpReply McpReply::message(json message) {
  McpReply reply;
  reply.message_ = std::move(message);
  reply.head_ = toCompactText(reply.message_);
  reply.present_ = true;
  return reply;
}

ResultMembers::ResultMembers(json members) : value_(std::move(members)) {
  if (!value_.is_object() || value_.contains("content") || value_.contains("isError") ||
      value_.contains("structuredContent")) {
    throw std::logic_error("result members clash with a tool result");
  }
  // The default object_t is a sorted map, which gives the texts their name order.
  for (const auto& [name, member] : value_.get_ref<const json::object_t&>()) {
    texts_.emplace_back(name, toCompactText(json(name)) + ":" + toCompactText(member));
  }
}

McpReply McpReply::toolCall(const json& id, RawResult rawResult, const ResultMembers& members) {
  McpReply reply;
  // Must come before rawResult is moved into the reply below.
  ToolResultText result = makeToolResult(rawResult, members.texts());
  reply.head_ = "{\"id\":";
  reply.head_ += toCompactText(id);
  reply.head_ += ",\"jsonrpc\":\"2.0\",\"result\":";
  reply.head_ += result.head;
  reply.middle_ = std::move(result.middle);
  reply.tail_ = std::move(result.tail);
  // Closes the message object that head_ opened.
  reply.tail_ += '}';
  reply.rawResult_ = std::move(rawResult);
  reply.present_ = true;
  reply.toolCall_ = true;
  return reply;
}

std::size_t McpReply::write(std::ostream& out) const {
  std::size_t written = 0;
  for (const std::string& notice : notices_) {
    writeLine(out, {notice});
    written += notice.size();
  }
  written += writeReply(out);
  out.flush();
  return written;
}

std::size_t McpReply::writeReply(std::ostream& out) const {
  if (!present_) return 0;
  if (!toolCall_) {
    writeLine(out, {head_});
    return head_.size();
  }
  const std::string_view text = rawResult_.text();
  out.write(head_.data(), static_cast<std::streamsize>(head_.size()));
  const std::size_t escaped = writeEscapedText(text, out);
  writeLine(out, {middle_, text, tail_});
  // The text counts twice, once at its escaped length: {"a":1} adds 9 bytes escaped and 7 plain.
  return head_.size() + escaped + middle_.size() + text.size() + tail_.size();
}

}  // namespace wendrel
