#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "json/writer.h"

namespace wendrel {

// A tool's raw result, the app's result object or an object with a top-level
// "error", as its compact text: the one form it takes on its way to the
// caller. That text may lie inside a longer string, such as the app's reply
// line, which is then kept rather than copied.
class RawResult {
 public:
  RawResult() = default;
  // The compact text of value, an object the program built.
  explicit RawResult(const nlohmann::json& value)
      : line_(toCompactText(value)), size_(line_.size()), isError_(value.is_object() && value.contains("error")) {}
  // The compact text line[at, at + size), whose top level has an "error"
  // member when isError.
  RawResult(std::string line, std::size_t at, std::size_t size, bool isError)
      : line_(std::move(line)), at_(at), size_(size), isError_(isError) {}

  std::string_view text() const { return std::string_view(line_).substr(at_, size_); }
  bool isError() const { return isError_; }

  // Whether the call went to the app (or tried to) rather than being
  // refused before it.
  bool askedApp() const { return askedApp_; }
  void setAskedApp() { askedApp_ = true; }

 private:
  std::string line_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool isError_ = false;
  bool askedApp_ = false;
};

}  // namespace wendrel
