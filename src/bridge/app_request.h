#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace wendrel {

using json = nlohmann::json;

// Sends {"arguments","method","version":1} to the app behind endpoint and
// returns the app's result object, or an object with a top-level "error"
// member. Never throws.
json sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments);

}  // namespace wendrel
