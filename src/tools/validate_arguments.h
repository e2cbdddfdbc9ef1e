#pragma once

#include <nlohmann/json.hpp>

namespace wendrel {

using json = nlohmann::json;

// Checks value against a catalog schema (the small JSON Schema subset the
// catalog uses). Returns on success; throws std::runtime_error with a fixed
// message at the first violation. A malformed schema surfaces as the JSON
// library's own lookup or type error.
void validateArguments(const json& value, const json& schema);

}  // namespace wendrel
