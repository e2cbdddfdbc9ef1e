#include "bridge/app_reply.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "json/compact_text.h"
#include "json/compact_transcoder.h"
#include "json/strict_reader.h"
#include "json/teardown.h"
#include "json/writer.h"

namespace wendrel {

namespace {

const char* const kInvalidEnvelope = "Local app returned an invalid envelope";

RawResult unusableReply(const std::string& message, const json& arguments) {
  return RawResult(makeRequestErrorEnvelope("invalid_response", message, arguments, true));
}

// "version" is read as the library's 32-bit lookup reads it: a 64-bit integer
// keeps its low bits, a float is truncated, a boolean reads as 0 or 1, and any
// other type raises a type error. A float outside the 32-bit range would make
// that conversion undefined; no such float can truncate to 1, so it is simply
// not version 1.
bool isVersionOne(const json& reply) {
  const auto version = reply.find("version");
  if (version != reply.end() && version->is_number_float()) {
    const double value = version->get<double>();
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  }
  return reply.value("version", std::int32_t{0}) == 1;
}

// The reply of an app that writes as this program does, {"result":R,"version":1}
// with R an object in compact text: R goes on as that text, where it stands.
bool takeCompactResult(std::string& reply, RawResult& result) {
  constexpr std::string_view kHead = R"({"result":)";
  constexpr std::string_view kTail = R"(,"version":1})";
  const std::string_view line = reply;
  if (line.size() < kHead.size() + kTail.size() + 2 || line.substr(0, kHead.size()) != kHead ||
      line.substr(line.size() - kTail.size()) != kTail || line[kHead.size()] != '{') {
    return false;
  }
  const std::size_t size = line.size() - kHead.size() - kTail.size();
  std::vector<std::string_view> names;
  // The result sits inside the envelope, one container deep.
  if (!isCompactText(line.substr(kHead.size(), size), &names, 1)) return false;
  bool hasError = false;
  for (std::string_view name : names) hasError = hasError || name == "error";
  result = RawResult(std::move(reply), kHead.size(), size, hasError);
  return true;
}

// Envelopes have a few members; a reply with more is left to the tree, which
// finds a repeated one without comparing every pair.
constexpr std::size_t kEnvelopeMembers = 8;

}  // namespace

// What it is sure of: an envelope of at most kEnvelopeMembers members, in any
// order, with any spacing and escapes: version exactly 1, and an error of any
// kind or a result object (an object also beside an error, which wins); other
// members are checked and dropped.
std::optional<RawResult> transcodeAppReply(std::string_view line) {
  CompactTranscoder reply(line);
  if (!reply.openDocument()) return std::nullopt;
  std::vector<std::string> names;
  std::string name, result, error, version;
  bool hasResult = false, hasError = false, resultHasError = false;
  for (;;) {
    const CompactTranscoder::Next next = reply.nextMember(name);
    if (next == CompactTranscoder::Next::end) break;
    if (next == CompactTranscoder::Next::unsure || names.size() == kEnvelopeMembers) return std::nullopt;
    for (const std::string& seen : names) {
      if (seen == name) return std::nullopt;
    }
    names.push_back(name);
    bool read = false;
    if (name == "result") {
      // The result is most of the line; its text is seldom longer.
      read = reply.valueStartsWith('{') && reply.memberValue(&result, line.size(), "error", &resultHasError);
      hasResult = true;
    } else if (name == "error") {
      read = reply.memberValue(&error);
      hasError = true;
    } else if (name == "version") {
      read = reply.memberValue(&version) && version == "1";
    } else {
      read = reply.memberValue(nullptr);
    }
    if (!read) return std::nullopt;
  }
  if (!reply.closeDocument() || version != "1") return std::nullopt;
  // An error wins over a result.
  if (hasError) {
    std::string text = "{\"error\":" + error + "}";
    const std::size_t size = text.size();
    return RawResult(std::move(text), 0, size, true);
  }
  if (!hasResult) return std::nullopt;
  const std::size_t size = result.size();
  return RawResult(std::move(result), 0, size, resultHasError);
}

json makeRequestErrorEnvelope(const std::string& code, const std::string& message, const json& arguments,
                              bool submitted) {
  json envelope = makeErrorEnvelope(code, message);
  if (arguments.is_object()) {
    if (const auto requestId = arguments.find("requestId"); requestId != arguments.end()) {
      envelope["requestId"] = *requestId;
    }
  }
  envelope["submitted"] = submitted;
  return envelope;
}

RawResult readAppReply(std::string line, const json& arguments) {
  if (RawResult result; takeCompactResult(line, result)) return result;
  if (auto result = transcodeAppReply(line)) return std::move(*result);
  return readAppReplyByTree(line, arguments);
}

RawResult readAppReplyByTree(std::string_view line, const json& arguments) {
  try {
    json reply = parseStrictJson(line);
    const DismantleOnExit teardown(reply);
    if (!reply.is_object() || !isVersionOne(reply)) return unusableReply(kInvalidEnvelope, arguments);
    if (const auto error = reply.find("error"); error != reply.end()) {
      json envelope = json::object();
      const DismantleOnExit envelopeTeardown(envelope);
      envelope["error"] = std::move(*error);
      return RawResult(envelope);
    }
    const auto result = reply.find("result");
    if (result == reply.end()) return unusableReply(kInvalidEnvelope, arguments);
    if (!result->is_object()) return unusableReply("Local app returned a non-object result", arguments);
    return RawResult(*result);
  } catch (const std::exception&) {
    return unusableReply("Cannot decode the local app response", arguments);
  }
}

}  // namespace wendrel
