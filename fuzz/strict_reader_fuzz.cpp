// parseStrictJson against the library's parser callback carrying the same two
// rules: on every input the same value, or the same exception type and text.
// The one difference: a NUL byte, which ends the input for the callback form,
// is a syntax error for parseStrictJson.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "callback_parse.h"
#include "json/strict_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using wendrel::testing::outcomeOf;
  const auto mine = outcomeOf([](const std::string& t) { return wendrel::parseStrictJson(t); }, text);
  if (text.find('\0') != std::string::npos) {
    if (mine.ok) std::abort();
    return 0;
  }
  const auto reference = outcomeOf(wendrel::testing::callbackParse, text);
  if (mine.ok != reference.ok || mine.message != reference.message || mine.type != reference.type) {
    std::abort();
  }
  // Equality compares numbers across kinds; the text also tells a signed
  // value from an unsigned or a floating-point one.
  if (mine.ok && (mine.value != reference.value || mine.value.dump() != reference.value.dump())) std::abort();
  return 0;
}
