#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/raw_result.h"

namespace wendrel {

using json = nlohmann::json;

class ExchangeStop;

// Sends {"arguments","method","version":1} to the app behind endpoint and
// returns the app's result object, or an object with a top-level "error"
// member. The exchange after the owner check may take deadline (the
// program's kExchangeDeadline unless a caller needs a shorter bound); stop,
// when given, ends the exchange from another thread (the result then says
// so, and is meant for nobody). Never throws.
RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments,
                         std::chrono::nanoseconds deadline, ExchangeStop* stop = nullptr);
RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments);

}  // namespace wendrel
