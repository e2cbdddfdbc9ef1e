#pragma once

// The strict reader's two rules written literally as the JSON library's
// parser callback: the slow form that parseStrictJson must match event for
// event. Test, fuzz and benchmark support only.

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
