#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wendrel {

// The library's compact text of the value (indent -1, raw UTF-8, strict),
// byte for byte, measured first and written into one allocation of exactly
// that size. Returns nothing when a string is not well-formed UTF-8 (or the
// value holds binary data): the library's own dump then gives its error.
std::optional<std::string> writeJsonFast(const nlohmann::json& value);

}  // namespace wendrel
