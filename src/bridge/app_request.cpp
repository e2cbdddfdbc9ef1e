#include "bridge/app_request.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/app_exchange.h"
#include "bridge/channel_error.h"
#include "json/compact_text.h"
#include "json/strict_reader.h"
#include "json/teardown.h"
#include "json/writer.h"

namespace wendrel {

namespace {

json invalidEnvelope() { return makeErrorEnvelope("invalid_response", "Local app returned an invalid envelope"); }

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

// The envelope's members in name order around the arguments' own text: a
// large arguments value is neither copied into a new tree nor torn down again.
std::string requestText(const std::string& method, const json& arguments) {
  const std::string argumentsText = toCompactText(arguments);
  const std::string methodText = toCompactText(json(method));
  std::string text;
  text.reserve(argumentsText.size() + methodText.size() + 40);
  text += "{\"arguments\":";
  text += argumentsText;
  text += ",\"method\":";
  text += methodText;
  text += ",\"version\":1}";
  return text;
}

// The reply of an app that writes as this program does, {"result":R,"version":1}
// with R an object in compact text: R goes on as that text. Anything else
// (other members, another order, spacing, an error) is read the long way.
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
  result = RawResult::fromCompactText(std::move(reply), kHead.size(), size, hasError);
  return true;
}

}  // namespace

RawResult RawResult::fromCompactText(std::string line, std::size_t at, std::size_t size, bool hasError) {
  RawResult result;
  result.line_ = std::move(line);
  result.at_ = at;
  result.size_ = size;
  result.holdsText_ = true;
  result.hasError_ = hasError;
  return result;
}

bool RawResult::isError() const {
  if (holdsText_) return hasError_;
  return value_.is_object() && value_.contains("error");
}

RawResult::~RawResult() { dismantle(value_); }

json RawResult::toValue() const& { return holdsText_ ? parseStrictJson(text()) : value_; }

json RawResult::toValue() && { return holdsText_ ? parseStrictJson(text()) : std::move(value_); }

std::string RawResult::toText() const { return holdsText_ ? std::string(text()) : toCompactText(value_); }

RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments) {
  return sendAppRequest(endpoint, method, arguments, kExchangeDeadline);
}

RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments,
                         std::chrono::nanoseconds deadline) {
  try {
    std::string line = exchangeWithApp(endpoint, requestText(method, arguments), deadline);
    if (RawResult result; takeCompactResult(line, result)) return result;
    json reply = parseStrictJson(line);
    const DismantleOnExit teardown(reply);

    if (!reply.is_object() || !isVersionOne(reply)) return invalidEnvelope();
    // An error wins over a result; the reply is ours, so either is moved
    // out, not copied.
    if (const auto error = reply.find("error"); error != reply.end()) {
      return json{{"error", std::move(*error)}};
    }
    const auto result = reply.find("result");
    if (result == reply.end()) return invalidEnvelope();
    if (!result->is_object()) {
      return makeErrorEnvelope("invalid_response", "Local app returned a non-object result");
    }
    return std::move(*result);
  } catch (const ChannelError& error) {
    json envelope = makeErrorEnvelope(error.code(), error.what());
    if (arguments.is_object()) {
      if (const auto requestId = arguments.find("requestId"); requestId != arguments.end()) {
        envelope["requestId"] = *requestId;
      }
    }
    envelope["submitted"] = error.submitted();
    return envelope;
  } catch (const std::exception&) {
    return makeErrorEnvelope("invalid_response", "Cannot decode the local app response");
  }
}

}  // namespace wendrel
