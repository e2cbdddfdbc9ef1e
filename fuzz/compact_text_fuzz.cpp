// The compact-text check against the reader and the writer: a text it takes
// is read by the strict reader and written back by toCompactText to the very
// same bytes, and the names it reports are the object's own. Each input is
// also checked in its written form, which the check mostly takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/compact_text.h"
#include "json/strict_reader.h"
#include "json/writer.h"

namespace {

using wendrel::json;

std::optional<json> read(std::string_view text) {
  try {
    return wendrel::parseStrictJson(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void check(std::string_view text) {
  std::vector<std::string_view> names;
  if (!wendrel::isCompactText(text, &names)) return;
  const std::optional<json> value = read(text);
  if (!value || wendrel::toCompactText(*value) != text) std::abort();
  std::vector<std::string_view> keys;
  if (value->is_object()) {
    for (const auto& member : value->get_ref<const json::object_t&>()) keys.emplace_back(member.first);
  }
  if (names != keys) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  if (const std::optional<json> value = read(text)) check(wendrel::toCompactText(*value));
  return 0;
}
