#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace wendrel {

using json = nlohmann::json;

// Deepest parse event allowed: a scalar or member may sit inside 64 containers.
inline constexpr int kMaxJsonDepth = 64;

// The only way the program reads JSON. Comments are refused, only whitespace
// may follow the value, and on top of the library's rules: no event deeper
// than kMaxJsonDepth ("JSON nesting exceeds limit") and no repeated member
// name within one object ("Duplicate JSON key"), both std::runtime_error.
// Syntax errors keep the library's own exception types and messages; a NUL
// byte anywhere is one (the library would otherwise stop reading there).
// Common texts are read by a direct reader; the rest by the one below.
json parseStrictJson(std::string_view text);

// The same rules read by the library's own parser alone: the reference that
// parseStrictJson must match in value and in every error.
json parseStrictJsonByLibrary(std::string_view text);

}  // namespace wendrel
