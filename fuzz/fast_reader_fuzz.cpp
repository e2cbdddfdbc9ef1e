// The direct reader against the library's reader with the same rules: when
// the direct reader takes a text, the library must take it too and build the
// same value, number kinds and float bits included. parseStrictJson, which
// puts the two together, must then give the library's outcome on every text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "callback_parse.h"
#include "json/fast_reader.h"
#include "json/strict_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using wendrel::testing::identical;
  using wendrel::testing::outcomeOf;
  const auto reference = outcomeOf([](const std::string& t) { return wendrel::parseStrictJsonByLibrary(t); }, text);
  if (const auto direct = wendrel::readJsonFast(text)) {
    if (!reference.ok || !identical(*direct, reference.value)) std::abort();
  }
  const auto mine = outcomeOf([](const std::string& t) { return wendrel::parseStrictJson(t); }, text);
  if (!identical(mine, reference)) std::abort();
  return 0;
}
