// Whatever bytes the app sends back, sendAppRequest returns a JSON object
// that can be written out, and never throws; a result it passes on as text
// is the compact text of an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/app_request.h"
#include "json/strict_reader.h"
#include "json/writer.h"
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
  if (result.holdsText()) {
    // Passed on as it came: the whole reply must read the long way (a throw
    // here is a finding too) to a version 1 envelope whose result writes
    // back to the very same text.
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const wendrel::json whole = wendrel::parseStrictJson(line.substr(0, line.find('\n')));
    const wendrel::json& value = whole.at("result");
    if (whole.contains("error") || whole.at("version") != 1 || !value.is_object() ||
        wendrel::toCompactText(value) != result.text() || result.isError() != value.contains("error")) {
      std::abort();
    }
    return 0;
  }
  if (!result.value().is_object()) std::abort();
  (void)wendrel::toCompactText(result.value());
  return 0;
}
