#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel {

using json = nlohmann::json;

// A JSON-RPC error a method answers with instead of a result. Raised by the
// method handlers and turned into the error reply by the session.
class RpcError : public std::runtime_error {
 public:
  RpcError(std::int32_t code, const std::string& message, json data = json())
      : std::runtime_error(message), code_(code), data_(std::move(data)) {}

  std::int32_t code() const { return code_; }
  // The error's "data" member, or null for none.
  const json& data() const { return data_; }

 private:
  std::int32_t code_;
  json data_;
};

}  // namespace wendrel
