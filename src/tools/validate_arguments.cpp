#include "tools/validate_arguments.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace wendrel {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The keywords of one schema object, found in one pass over its members
// rather than a lookup by name for each. Absent ones stay null; where the
// schema requires one, its absence is raised by the library's own lookup, so
// a malformed schema fails exactly as a lookup by name would make it fail.
struct Keywords {
  const json* type = nullptr;
  const json* enumChoices = nullptr;
  const json* items = nullptr;
  const json* minimum = nullptr;
  const json* maximum = nullptr;
  const json* required = nullptr;
  const json* maxItems = nullptr;
  const json* minLength = nullptr;
  const json* maxLength = nullptr;
  const json* properties = nullptr;

  // Names are told apart by length first: most members are looked at once.
  void take(const std::string& name, const json* member) {
    switch (name.size()) {
      case 4:
        if (name == "type") type = member;
        if (name == "enum") enumChoices = member;
        return;
      case 5:
        if (name == "items") items = member;
        return;
      case 7:
        if (name == "minimum") minimum = member;
        if (name == "maximum") maximum = member;
        return;
      case 8:
        if (name == "required") required = member;
        if (name == "maxItems") maxItems = member;
        return;
      case 9:
        if (name == "minLength") minLength = member;
        if (name == "maxLength") maxLength = member;
        return;
      case 10:
        if (name == "properties") properties = member;
        return;
      default:
        return;
    }
  }
};

Keywords keywordsOf(const json& schema) {
  Keywords found;
  if (schema.is_object()) {
    for (const auto& [name, member] : schema.get_ref<const json::object_t&>()) found.take(name, &member);
  }
  if (found.type == nullptr) schema.at("type");  // raises the library's error
  return found;
}

// The member the schema must have: the library raises its absence.
const json& mandatory(const json* member, const json& schema, const char* name) {
  return member != nullptr ? *member : schema.at(name);
}

template <class Number>
Number numberOr(const json* member, Number fallback) {
  return member != nullptr ? member->get<Number>() : fallback;
}

void checkObject(const json& value, const json& schema, const Keywords& keywords) {
  if (!value.is_object()) fail("Expected an object");
  // Every required name is checked before any member is looked at.
  if (keywords.required != nullptr) {
    for (const json& name : *keywords.required) {
      if (!value.contains(name.get_ref<const std::string&>())) {
        fail("Missing required argument: " + name.get_ref<const std::string&>());
      }
    }
  }
  const json& properties = mandatory(keywords.properties, schema, "properties");
  // Members come in byte order of their names, so the first offender by name wins.
  for (const auto& [name, member] : value.items()) {
    auto declared = properties.find(name);
    if (declared == properties.end()) fail("Unknown argument: " + name);
    validateArguments(member, *declared);
  }
}

// Bytes 10xxxxxx, eight at a time, so a text of megabytes is measured at
// memory speed; every other byte starts a code point.
std::size_t continuationBytes(const std::string& text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    count += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHighBits));
  }
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++count;
  }
  return count;
}

void checkString(const json& value, const Keywords& keywords) {
  if (!value.is_string()) fail("Expected string");
  const std::string& text = value.get_ref<const std::string&>();
  const bool hasNul = std::memchr(text.data(), 0, text.size()) != nullptr;
  const std::uint64_t codePoints = text.size() - continuationBytes(text);
  if (hasNul || codePoints < numberOr(keywords.minLength, std::uint64_t{0}) ||
      codePoints > numberOr(keywords.maxLength, std::uint64_t{4194304})) {
    fail("String length or content is invalid");
  }
}

void checkInteger(const json& value, const Keywords& keywords) {
  if (!value.is_number_integer()) fail("Integer is outside the allowed range");
  const double number = value.is_number_unsigned()
                            ? static_cast<double>(value.get<std::uint64_t>())
                            : static_cast<double>(value.get<std::int64_t>());
  if (number < numberOr(keywords.minimum, 0.0) || number > numberOr(keywords.maximum, 2147483647.0)) {
    fail("Integer is outside the allowed range");
  }
}

void checkArray(const json& value, const json& schema, const Keywords& keywords) {
  if (!value.is_array() || value.size() > numberOr(keywords.maxItems, std::uint64_t{100})) {
    fail("Invalid array length");
  }
  for (const json& element : value) validateArguments(element, mandatory(keywords.items, schema, "items"));
}

}  // namespace

void validateArguments(const json& value, const json& schema) {
  const Keywords keywords = keywordsOf(schema);
  const std::string& type = keywords.type->get_ref<const std::string&>();
  if (type == "object") {
    checkObject(value, schema, keywords);
  } else if (type == "string") {
    checkString(value, keywords);
  } else if (type == "integer") {
    checkInteger(value, keywords);
  } else if (type == "boolean") {
    if (!value.is_boolean()) fail("Expected boolean");
  } else if (type == "array") {
    checkArray(value, schema, keywords);
  } else {
    fail("Unsupported catalog schema");
  }

  if (keywords.enumChoices == nullptr) return;
  for (const json& choice : *keywords.enumChoices) {
    if (choice == value) return;
  }
  fail("Value is not an allowed choice");
}

}  // namespace wendrel
