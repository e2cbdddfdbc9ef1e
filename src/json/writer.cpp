/*
 * Turns JSON values into compact text and builds the two error shapes. The strict form tries
 * writeJsonFast first and falls back to the library's dump; the lossy form goes straight to dump.
 */
#include "json/writer.h"

#include <utility>

#include "json/fast_writer.h"

namespace wendrel {

std::string toCompactText(const json& value) {
  if (auto text = writeJsonFast(value)) return std::move(*text);
  // The strict handler makes dump throw on ill-formed UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

std::string toCompactTextLossy(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json makeErrorEnvelope(const std::string& code, const std::string& message) {
  return json{{"error", json{{"code", code}, {"message", message}}}};
}

json makeJsonRpcError(const json& id, std::int32_t code, const std::string& message) {
  json reply = json::object();
  reply["error"] = json{{"code", static_cast<std::int64_t>(code)}, {"message", message}};
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

}  // namespace wendrel
