#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace wendrel {

using json = nlohmann::json;

// The one serialisation setting of the program: compact, one line, members in
// name order, non-ASCII as raw UTF-8. Ill-formed UTF-8 in a string throws the
// library's type_error instead of being written.
std::string toCompactText(const json& value);

// The same text, except that ill-formed UTF-8 in a string is written as
// U+FFFD instead of failing. Only for messages that quote outside bytes.
std::string toCompactTextLossy(const json& value);

// {"error":{"code":code,"message":message}}: the error shape of tool results
// and of call mode.
json makeErrorEnvelope(const std::string& code, const std::string& message);

// {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"}.
json makeJsonRpcError(const json& id, std::int32_t code, const std::string& message);

}  // namespace wendrel
