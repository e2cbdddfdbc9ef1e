// toCompactText against the library's dump with the same settings: the same
// bytes, or the same exception. The input describes a value directly, so
// that strings can hold any bytes (ill-formed UTF-8, controls) and floats any
// bits, which no parsed text would give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/fast_writer.h"
#include "json/writer.h"

namespace {

using wendrel::json;

// Reads the input as a small program: a byte picks each value's kind and the bytes after it fill
// the value in. It keeps only pointers, so the input must outlive it.
class ValueBuilder {
 public:
  ValueBuilder(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  json build(int depth) {
    switch (byte() % 8) {
      case 0:
        return nullptr;
      case 1:
        return byte() % 2 == 1;
      case 2:
        return static_cast<json::number_integer_t>(word());
      case 3:
        return static_cast<json::number_unsigned_t>(word());
      case 4: {
        const std::uint64_t bits = word();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 5:
        return text();
      case 6: {
        json array = json::array();
        // At depth 12 the count byte is still consumed but the container stays empty, which bounds
        // the recursion.
        for (int n = byte() % 6; n > 0 && depth < 12; --n) array.push_back(build(depth + 1));
        return array;
      }
      default: {
        json object = json::object();
        // The assignment's right side is evaluated first, so a member's value comes before its
        // name in the input. A repeated name overwrites the earlier member.
        for (int n = byte() % 6; n > 0 && depth < 12; --n) object[text()] = build(depth + 1);
        return object;
      }
    }
  }

 private:
  // Past the end every byte reads as 0, which build() turns into null, so a short input still
  // gives a whole value.
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

  // The first byte is the highest: seven 0 bytes and then 5 give 5.
  std::uint64_t word() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | byte();
    return value;
  }

  std::string text() {
    std::size_t length = byte();
    if (length == 255) length = 255 + 16 * std::size_t{byte()};  // now and then a long run
    // Cut to what is left, after the length bytes are taken: a length of 200 with 10 bytes
    // remaining gives 10.
    length = std::min<std::size_t>(length, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    return s;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// When ok is false, text holds the exception's message, so comparing two of these compares the
// errors too.
struct Written {
  bool ok = false;
  std::string text;
};

template <class Write>
Written attempt(Write write) {
  Written result;
  try {
    result.text = write();
    result.ok = true;
  } catch (const json::type_error& error) {
    result.text = error.what();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json value = ValueBuilder(data, size).build(0);
  const Written library = attempt([&] { return value.dump(-1, ' ', false, json::error_handler_t::strict); });
  const Written mine = attempt([&] { return wendrel::toCompactText(value); });
  if (mine.ok != library.ok || mine.text != library.text) std::abort();
  // The direct writer must return nothing exactly when the library throws.
  if (wendrel::writeJsonFast(value).has_value() != library.ok) std::abort();
  return 0;
}
