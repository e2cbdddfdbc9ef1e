#pragma once

// The strict reader's two rules written literally as the JSON library's
// parser callback: the slow form that parseStrictJson must match event for
// event (except that parseStrictJson also refuses a NUL byte, which the
// library's lexer takes as the end of the input). Test, fuzz and benchmark
// support only.

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace wendrel::testing {

inline nlohmann::json callbackParse(const std::string& text) {
  using json = nlohmann::json;
  std::vector<std::set<std::string>> keySets;
  json::parser_callback_t strict = [&keySets](int depth, json::parse_event_t event, json& parsed) {
    if (depth > 64) throw std::runtime_error("JSON nesting exceeds limit");
    switch (event) {
      case json::parse_event_t::object_start:
        keySets.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!keySets.back().insert(parsed.get<std::string>()).second) {
          throw std::runtime_error("Duplicate JSON key");
        }
        break;
      case json::parse_event_t::object_end:
        keySets.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  return json::parse(text, strict, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

// What a parse gave: the value, or the exception's dynamic type and text.
struct ParseOutcome {
  bool ok = false;
  nlohmann::json value;
  std::string type;
  std::string message;
};

// Equality that also tells the number kinds apart and compares floats bit for
// bit, so that -0.0 differs from 0.0 and an unsigned 1 from a signed 1.
inline bool identical(const nlohmann::json& a, const nlohmann::json& b) {
  using json = nlohmann::json;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      std::uint64_t xBits = 0;
      std::uint64_t yBits = 0;
      std::memcpy(&xBits, &x, sizeof x);
      std::memcpy(&yBits, &y, sizeof y);
      return xBits == yBits;
    }
    case json::value_t::array:
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (a.is_object() && i.key() != j.key()) return false;
        if (!identical(*i, *j)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

inline bool identical(const ParseOutcome& a, const ParseOutcome& b) {
  return a.ok == b.ok && a.type == b.type && a.message == b.message && identical(a.value, b.value);
}

template <class Parse>
ParseOutcome outcomeOf(Parse parse, const std::string& text) {
  ParseOutcome outcome;
  try {
    outcome.value = parse(text);
    outcome.ok = true;
  } catch (const std::exception& error) {
    outcome.type = typeid(error).name();
    outcome.message = error.what();
  }
  return outcome;
}

}  // namespace wendrel::testing
