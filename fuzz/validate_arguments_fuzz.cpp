// Argument validation against every catalog schema: never crashes, and a
// value that passes still passes, unchanged, after a write and a re-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "json/strict_reader.h"
#include "json/writer.h"
#include "tools/catalog.h"
#include "tools/validate_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wendrel::ToolCatalog catalog = wendrel::loadToolCatalog();
  if (size == 0) return 0;
  const wendrel::json& schema = catalog.tools()[data[0] % catalog.tools().size()]["inputSchema"];
  wendrel::json value;
  try {
    value = wendrel::parseStrictJson(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } catch (const std::exception&) {
    return 0;
  }
  try {
    wendrel::validateArguments(value, schema);
  } catch (const std::runtime_error&) {
    return 0;  // the validator's messages and nothing else
  }
  const wendrel::json reread = wendrel::parseStrictJson(wendrel::toCompactText(value));
  if (reread != value) std::abort();
  wendrel::validateArguments(reread, schema);
  return 0;
}
