#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace wendrel {

// Reads the common case of strict JSON directly: the same value, number kinds
// and float bits included, that the library's reader builds under the strict
// rules. Returns nothing, having thrown nothing, for any text it is not sure
// of (every error, a repeated name, deep nesting, a number it cannot convert
// exactly); that text belongs to the library's reader, which then decides.
std::optional<nlohmann::json> readJsonFast(std::string_view text);

}  // namespace wendrel
