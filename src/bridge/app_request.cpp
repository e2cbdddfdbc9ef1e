#include "bridge/app_request.h"

#include <exception>
#include <string>
#include <utility>

#include "bridge/app_exchange.h"
#include "bridge/app_reply.h"
#include "bridge/channel_error.h"
#include "json/writer.h"

namespace wendrel {

namespace {

const char* const kCannotDecode = "Cannot decode the local app response";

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

RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments) {
  return sendAppRequest(endpoint, method, arguments, kExchangeDeadline);
}

RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments,
                         std::chrono::nanoseconds deadline, ExchangeStop* stop) {
  std::string request;
  try {
    request = requestText(method, arguments);
  } catch (const std::exception&) {
    // A method that is not UTF-8, or no memory for the line: nothing was sent.
    return RawResult(makeErrorEnvelope("invalid_response", kCannotDecode));
  }
  std::string reply;
  try {
    reply = exchangeWithApp(endpoint, std::move(request), deadline, stop);
  } catch (const ChannelError& error) {
    return RawResult(makeRequestErrorEnvelope(error.code(), error.what(), arguments, error.submitted()));
  } catch (const std::exception&) {
    // Memory running out on the way, perhaps after the request went out: the
    // agent looks it up rather than sending it twice.
    return RawResult(makeRequestErrorEnvelope("invalid_response", kCannotDecode, arguments, true));
  }
  try {
    return readAppReply(std::move(reply), arguments);
  } catch (const std::exception&) {
    // Memory running out while the app's answer is read: it did answer.
    return RawResult(makeRequestErrorEnvelope("invalid_response", kCannotDecode, arguments, true));
  }
}

}  // namespace wendrel
