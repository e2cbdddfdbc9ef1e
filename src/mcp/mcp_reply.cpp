#include "mcp/mcp_reply.h"

#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "json/fast_writer.h"
#include "json/strict_reader.h"
#include "json/teardown.h"
#include "json/writer.h"
#include "mcp/stdio_framing.h"

namespace wendrel {
namespace {

// The era's members of a tool result, written in name order around the fixed
// ones: each call writes those whose names sort before name, as "name":value
// followed by a comma, or with the comma first when name is empty (the rest).
class MemberMerge {
 public:
  explicit MemberMerge(const ResultMembers& members) : next_(members.texts().begin()), end_(members.texts().end()) {}

  void writeBefore(std::string& out, std::string_view name) {
    for (; next_ != end_ && (name.empty() || next_->first < name); ++next_) {
      if (name.empty()) out += ',';
      out += next_->second;
      if (!name.empty()) out += ',';
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>>::const_iterator next_, end_;
};

}  // namespace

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
  for (const auto& [name, member] : value_.get_ref<const json::object_t&>()) {
    texts_.emplace_back(name, toCompactText(json(name)) + ":" + toCompactText(member));
  }
}

McpReply McpReply::toolCall(const json& id, RawResult rawResult, const ResultMembers& members) {
  McpReply reply;
  if (!rawResult.holdsText()) reply.text_ = toCompactText(rawResult.value());
  const bool isError = rawResult.isError();
  reply.rawResult_ = std::move(rawResult);

  std::string& head = reply.head_;
  head = "{\"id\":";
  head += toCompactText(id);
  head += ",\"jsonrpc\":\"2.0\",\"result\":{";
  MemberMerge merge(members);
  merge.writeBefore(head, "content");
  head += R"("content":[{"text":")";
  reply.textAt_ = head.size();
  head += R"(","type":"text"}],)";
  merge.writeBefore(head, "isError");
  head += isError ? R"("isError":true,)" : R"("isError":false,)";
  merge.writeBefore(head, "structuredContent");
  head += R"("structuredContent":)";
  merge.writeBefore(reply.tail_, {});
  reply.tail_ += "}}";
  reply.present_ = true;
  reply.toolCall_ = true;
  return reply;
}

json McpReply::value() const {
  if (!toolCall_) return message_;
  std::ostringstream line;
  writeReply(line);
  return parseStrictJson(std::move(line).str());
}

std::string McpReply::text() const {
  std::ostringstream lines;
  write(lines);
  std::string text = std::move(lines).str();
  if (!text.empty()) text.pop_back();
  return text;
}

std::size_t McpReply::write(std::ostream& out) const {
  std::size_t written = 0;
  for (const std::string& notice : notices_) {
    writeLine(out, {notice});
    written += notice.size();
  }
  return written + writeReply(out);
}

std::size_t McpReply::writeReply(std::ostream& out) const {
  if (!present_) return 0;
  if (!toolCall_) {
    writeLine(out, {head_});
    return head_.size();
  }
  const std::string_view head = head_;
  const std::string_view text = resultText();
  out.write(head.data(), static_cast<std::streamsize>(textAt_));
  const std::size_t escaped = writeEscapedText(text, out);
  writeLine(out, {head.substr(textAt_), text, tail_});
  return head.size() + escaped + text.size() + tail_.size();
}

}  // namespace wendrel
