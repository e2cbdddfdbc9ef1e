#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace wendrel {

using json = nlohmann::json;

// A tool's raw result: the app's result object, or an object with a
// top-level "error". Held as a value, or, when the app wrote the result
// already as the program's compact text, as that text inside the app's reply
// line: it then goes on with no tree built and none torn down.
class RawResult {
 public:
  RawResult() = default;
  // Implicit: every error envelope is a value.
  RawResult(json value) : value_(std::move(value)) {}
  // A result of megabytes may go when memory has run out: it is dismantled
  // first, since its own teardown would need memory.
  ~RawResult();
  RawResult(const RawResult&) = default;
  RawResult(RawResult&&) = default;
  RawResult& operator=(const RawResult&) = default;
  RawResult& operator=(RawResult&&) = default;

  // The result whose compact text is line[at, at + size); hasError tells
  // whether it has a top-level "error".
  static RawResult fromCompactText(std::string line, std::size_t at, std::size_t size, bool hasError);

  // Whether the result has a top-level "error".
  bool isError() const;

  // Whether only the compact text is held (then text is valid), or the value.
  bool holdsText() const { return holdsText_; }
  std::string_view text() const { return std::string_view(line_).substr(at_, size_); }
  const json& value() const { return value_; }

  // The value, read from the text when only the text is held; a result
  // that is going away gives its value up instead of copying it.
  json toValue() const&;
  json toValue() &&;

  // The compact text, written from the value when only the value is held.
  std::string toText() const;

 private:
  json value_;
  std::string line_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool holdsText_ = false;
  bool hasError_ = false;
};

// Sends {"arguments","method","version":1} to the app behind endpoint and
// returns the app's result object, or an object with a top-level "error"
// member. The exchange after the owner check may take deadline (the
// program's kExchangeDeadline unless a caller needs a shorter bound). Never
// throws.
RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments,
                         std::chrono::nanoseconds deadline);
RawResult sendAppRequest(const std::string& endpoint, const std::string& method, const json& arguments);

}  // namespace wendrel
