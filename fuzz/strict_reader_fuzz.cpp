// parseStrictJson against the library's parser callback carrying the same two
// rules: on every input the same value, or the same exception type and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "callback_parse.h"
#include "json/strict_reader.h"

namespace {

using wendrel::json;

struct Outcome {
  bool ok = false;
  json value;
  const std::type_info* type = nullptr;
  std::string message;
};

template <class Parse>
Outcome outcomeOf(Parse parse, const std::string& text) {
  Outcome outcome;
  try {
    outcome.value = parse(text);
    outcome.ok = true;
  } catch (const std::exception& error) {
    outcome.type = &typeid(error);
    outcome.message = error.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome mine = outcomeOf([](const std::string& t) { return wendrel::parseStrictJson(t); }, text);
  const Outcome reference = outcomeOf(wendrel::testing::callbackParse, text);
  if (mine.ok != reference.ok || mine.message != reference.message ||
      (!mine.ok && *mine.type != *reference.type)) {
    std::abort();
  }
  // Compare as text too: NaN-free JSON equality misses nothing, but the
  // number kinds (signed, unsigned, float) must match as well.
  if (mine.ok && (mine.value != reference.value || mine.value.dump() != reference.value.dump())) std::abort();
  return 0;
}
