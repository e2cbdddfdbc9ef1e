#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace wendrel {

// The library's compact text of the value (indent -1, raw UTF-8, strict),
// byte for byte, measured first and written into one allocation of exactly
// that size. Returns nothing when a string is not well-formed UTF-8 (or the
// value holds binary data): the library's own dump then gives its error.
std::optional<std::string> writeJsonFast(const nlohmann::json& value);

// Writes text as the inside of a JSON string, in the same escapes, through a
// small buffer, and returns how many bytes it wrote: a large text is escaped
// straight to the stream, with no escaped copy in memory. text must be
// well-formed UTF-8 (the compact text of a value is); any other byte is
// passed on unchanged.
std::size_t writeEscapedText(std::string_view text, std::ostream& out);

}  // namespace wendrel
