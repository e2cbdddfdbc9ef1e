// Whatever bytes the app sends back, sendAppRequest returns the compact text
// of a JSON object, with isError for its top-level "error", and never throws;
// an error of its own says the request was submitted, with its requestId.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "bridge/app_request.h"
#include "json/strict_reader.h"
#include "standin_app.h"

namespace {

std::mutex replyLock;
std::string reply;

std::string currentReply(const std::string&) {
  std::lock_guard<std::mutex> hold(replyLock);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static wendrel::standin::StandinApp app(currentReply);
  {
    std::lock_guard<std::mutex> hold(replyLock);
    reply.assign(reinterpret_cast<const char*>(data), size);
  }
  const wendrel::RawResult result =
      wendrel::sendAppRequest(app.endpoint(), "wendrel_request_get", wendrel::json{{"requestId", "r-1"}});
  const wendrel::json value = wendrel::parseStrictJson(result.text());
  if (!value.is_object() || value.contains("error") != result.isError()) std::abort();
  // One line that is not JSON at all was still the app's answer.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const std::size_t lf = text.find('\n'); lf != std::string::npos && lf + 1 == text.size()) {
    bool parses = true;
    try {
      (void)wendrel::parseStrictJson(text.substr(0, lf));
    } catch (const std::exception&) {
      parses = false;
    }
    static const wendrel::json cannotDecode =
        wendrel::json::parse(R"({"error":{"code":"invalid_response","message":"Cannot decode the local app response"},)"
                             R"("requestId":"r-1","submitted":true})");
    if (!parses && value != cannotDecode) std::abort();
  }
  return 0;
}
