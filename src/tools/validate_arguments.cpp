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

void checkObject(const json& value, const json& schema) {
  if (!value.is_object()) fail("Expected an object");
  // Every required name is checked before any member is looked at.
  // Looked at in place: value("required", ...) would copy the list per call.
  if (const auto required = schema.find("required"); required != schema.end()) {
    for (const json& name : *required) {
      if (!value.contains(name.get_ref<const std::string&>())) {
        fail("Missing required argument: " + name.get_ref<const std::string&>());
      }
    }
  }
  const json& properties = schema.at("properties");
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

void checkString(const json& value, const json& schema) {
  if (!value.is_string()) fail("Expected string");
  const std::string& text = value.get_ref<const std::string&>();
  const bool hasNul = std::memchr(text.data(), 0, text.size()) != nullptr;
  const std::uint64_t codePoints = text.size() - continuationBytes(text);
  if (hasNul || codePoints < schema.value("minLength", std::uint64_t{0}) ||
      codePoints > schema.value("maxLength", std::uint64_t{4194304})) {
    fail("String length or content is invalid");
  }
}

void checkInteger(const json& value, const json& schema) {
  if (!value.is_number_integer()) fail("Integer is outside the allowed range");
  const double number = value.is_number_unsigned()
                            ? static_cast<double>(value.get<std::uint64_t>())
                            : static_cast<double>(value.get<std::int64_t>());
  if (number < schema.value("minimum", 0.0) || number > schema.value("maximum", 2147483647.0)) {
    fail("Integer is outside the allowed range");
  }
}

void checkArray(const json& value, const json& schema) {
  if (!value.is_array() || value.size() > schema.value("maxItems", std::uint64_t{100})) {
    fail("Invalid array length");
  }
  for (const json& element : value) validateArguments(element, schema.at("items"));
}

}  // namespace

void validateArguments(const json& value, const json& schema) {
  const std::string& type = schema.at("type").get_ref<const std::string&>();
  if (type == "object") {
    checkObject(value, schema);
  } else if (type == "string") {
    checkString(value, schema);
  } else if (type == "integer") {
    checkInteger(value, schema);
  } else if (type == "boolean") {
    if (!value.is_boolean()) fail("Expected boolean");
  } else if (type == "array") {
    checkArray(value, schema);
  } else {
    fail("Unsupported catalog schema");
  }

  auto choices = schema.find("enum");
  if (choices == schema.end()) return;
  for (const json& choice : *choices) {
    if (choice == value) return;
  }
  fail("Value is not an allowed choice");
}

}  // namespace wendrel
