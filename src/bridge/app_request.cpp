#include "bridge/app_request.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "bridge/app_exchange.h"
#include "bridge/channel_error.h"
#include "json/strict_reader.h"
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

}  // namespace

json sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments) {
  try {
    json reply = parseStrictJson(exchangeWithApp(endpoint, requestText(method, arguments), kExchangeDeadline));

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
