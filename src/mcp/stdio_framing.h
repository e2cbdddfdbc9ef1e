#pragma once

#include <cstddef>
#include <initializer_list>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace wendrel {

using json = nlohmann::json;

// Longest accepted line, without its LF (a CR before the LF counts).
inline constexpr std::size_t kFrameLimit = 4194304;

// A line over the limit, with its request's top-level id as far as the line's
// bytes show it without a parse (see FrameIdScan), or null.
class FrameTooLong : public std::runtime_error {
 public:
  explicit FrameTooLong(json id)
      : std::runtime_error("Frame exceeds limit"), id_(std::make_shared<const json>(std::move(id))) {}
  const json& id() const { return *id_; }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const json> id_;
};

// Reads one LF-terminated line into frame, without the LF. Returns false once
// the input has ended with nothing pending; a last line without LF still
// counts. A line over limit is consumed through its LF and then throws
// FrameTooLong, so the next call starts cleanly at the following line; frame
// never holds more than limit bytes. A read error counts as end of input.
bool readFrame(std::istream& in, std::string& frame, std::size_t limit = kFrameLimit);

// Writes the pieces, in order, as one line ended by a single LF. The caller
// flushes: the session once per reply, call mode at exit.
void writeLine(std::ostream& out, std::initializer_list<std::string_view> pieces);

}  // namespace wendrel
