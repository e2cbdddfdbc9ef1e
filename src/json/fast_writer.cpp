/*
 * Builds compact JSON text in two passes over a value. The first adds up the exact length or
 * refuses the value, and the second fills a buffer of that length without checking bounds, so a
 * change to what one pass counts or emits needs the same change in the other. Both must also visit
 * the value in the same order, because float texts kept by the first are read back by position in
 * the second. A separate function escapes text to a stream through a fixed buffer. All string
 * handling advances by findStringStop: copy the run before the stop, deal with the stop byte, go
 * on after it.
 */
#include "json/fast_writer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "json/json_lexer.h"
#include "json/string_scan.h"

namespace wendrel {
namespace {

using json = nlohmann::json;

template <class Integer>
std::size_t integerLength(Integer value) {
  // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, have 20
  // characters, so to_chars has room and its error code needs no look.
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// Adds the quoted, escaped length of text to size. An a, a newline and a b give 2 + 1 + 2 + 1 = 6.
// On false, size holds a partial sum and must be dropped.
bool measureString(std::string_view text, std::size_t& size) {
  size += 2;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* stop = findStringStop(p, end);
    size += static_cast<std::size_t>(stop - p);
    if (stop == end) return true;
    const auto c = static_cast<unsigned char>(*stop);
    // The scan passes over well-formed UTF-8, so a stop at 0x80 or above is a byte that breaks it.
    if (c >= 0x80) return false;
    size += escapeLength(c);
    p = stop + 1;
  }
}

char* writeString(std::string_view text, char* out) {
  *out++ = '"';
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* stop = findStringStop(p, end);
    std::memcpy(out, p, static_cast<std::size_t>(stop - p));
    out += stop - p;
    if (stop == end) break;
    out = writeEscape(static_cast<unsigned char>(*stop), out);
    p = stop + 1;
  }
  *out++ = '"';
  return out;
}

template <class Integer>
char* writeInteger(Integer value, char* out) {
  // to_chars wants an end limit, which this pass doesn't carry, so the digits are made here and
  // copied.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::memcpy(out, digits, static_cast<std::size_t>(end - digits));
  return out + (end - digits);
}

// Two passes over the value: the first measures the text, the second writes
// it into a string of exactly that size.
class CompactWriter {
 public:
  // Adds the length of value to size, depth first, and stops at the first part it can't take,
  // leaving size incomplete.
  bool measure(const json& value, std::size_t& size) {
    switch (value.type()) {
      case json::value_t::null:
        size += 4;
        return true;
      case json::value_t::boolean:
        size += value.get<bool>() ? 4 : 5;
        return true;
      case json::value_t::number_integer:
        size += integerLength(value.get<json::number_integer_t>());
        return true;
      case json::value_t::number_unsigned:
        size += integerLength(value.get<json::number_unsigned_t>());
        return true;
      case json::value_t::number_float:
        // Not only a count: this also stores the text that write will need.
        size += keepFloatText(value.get<json::number_float_t>());
        return true;
      case json::value_t::string:
        return measureString(value.get_ref<const json::string_t&>(), size);
      case json::value_t::array: {
        const auto& elements = value.get_ref<const json::array_t&>();
        // Two brackets and n - 1 commas make n + 1. For [1,2,3] that is 4, and the digits bring it
        // to 7.
        size += elements.empty() ? 2 : elements.size() + 1;
        for (const json& element : elements) {
          if (!measure(element, size)) return false;
        }
        return true;
      }
      case json::value_t::object: {
        const auto& members = value.get_ref<const json::object_t&>();
        // Two braces, n colons and n - 1 commas make 2n + 1. For {"a":1} that is 3, plus 3 for the
        // quoted name and 1 for the digit.
        size += members.empty() ? 2 : 2 * members.size() + 1;
        for (const auto& [name, member] : members) {
          if (!measureString(name, size) || !measure(member, size)) return false;
        }
        return true;
      }
      default:  // binary and discarded values: the library's business
        return false;
    }
  }

  // Writes value at out and returns the position just after it, which is where the caller puts the
  // next comma or bracket. Call it only after measure returned true for the same, unchanged value.
  char* write(const json& value, char* out) {
    switch (value.type()) {
      case json::value_t::null:
        std::memcpy(out, "null", 4);
        return out + 4;
      case json::value_t::boolean:
        if (value.get<bool>()) {
          std::memcpy(out, "true", 4);
          return out + 4;
        }
        std::memcpy(out, "false", 5);
        return out + 5;
      case json::value_t::number_integer:
        return writeInteger(value.get<json::number_integer_t>(), out);
      case json::value_t::number_unsigned:
        return writeInteger(value.get<json::number_unsigned_t>(), out);
      case json::value_t::number_float:
        // The number itself isn't consulted: the next kept text belongs to it because both passes
        // meet the floats in the same order.
        return writeFloatText(out);
      case json::value_t::string:
        return writeString(value.get_ref<const json::string_t&>(), out);
      case json::value_t::array: {
        *out++ = '[';
        bool first = true;
        for (const json& element : value.get_ref<const json::array_t&>()) {
          if (!first) *out++ = ',';
          first = false;
          out = write(element, out);
        }
        *out++ = ']';
        return out;
      }
      default: {  // an object: measure let nothing else through
        *out++ = '{';
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const json::object_t&>()) {
          if (!first) *out++ = ',';
          first = false;
          out = writeString(name, out);
          *out++ = ':';
          out = write(member, out);
        }
        *out++ = '}';
        return out;
      }
    }
  }

 private:
  // The library prints floats in its own shortest form (and non-finite ones
  // as null); it is asked for that text once, in the first pass, and each
  // text is kept after its length byte for the second.
  std::size_t keepFloatText(double value) {
    // A double's shortest form stays near two dozen characters at most, so its length fits the
    // single byte put before it.
    const std::string text = json(value).dump();
    floatTexts_ += static_cast<char>(text.size());
    floatTexts_ += text;
    return text.size();
  }

  char* writeFloatText(char* out) {
    const auto length = static_cast<unsigned char>(floatTexts_[floatRead_]);
    std::memcpy(out, floatTexts_.data() + floatRead_ + 1, length);
    floatRead_ += 1 + std::size_t{length};
    return out + length;
  }

  // After 1.5 and 0.1 this holds a byte 3, "1.5", a byte 3, "0.1", and floatRead_ moves from 0 to
  // 4 to 8 as they are written. Skipping or repeating a float would shift later reads.
  std::string floatTexts_;
  std::size_t floatRead_ = 0;
};

}  // namespace

std::size_t writeEscapedText(std::string_view text, std::ostream& out) {
  // Room for a run of plain bytes or for one escape, whichever comes first.
  std::array<char, 64 * 1024> buffer;
  std::size_t used = 0;
  std::size_t written = 0;
  const auto flush = [&] {
    out.write(buffer.data(), static_cast<std::streamsize>(used));
    written += used;
    used = 0;
  };
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* stop = findStringStop(p, end);
    const auto run = static_cast<std::size_t>(stop - p);
    // What is buffered comes earlier in the text, so it has to go out before a run that doesn't
    // fit behind it.
    if (run > buffer.size() - used) {
      flush();
      // A run that would fill the whole buffer skips it; the flush just above keeps the order
      // right.
      if (run >= buffer.size()) {
        out.write(p, static_cast<std::streamsize>(run));
        written += run;
      } else {
        std::memcpy(buffer.data(), p, run);
        used = run;
      }
    } else {
      std::memcpy(buffer.data() + used, p, run);
      used += run;
    }
    if (stop == end) break;
    // Six bytes is the longest escape, so after this check either branch below has room.
    if (buffer.size() - used < 6) flush();
    const auto c = static_cast<unsigned char>(*stop);
    if (c >= 0x80) {
      buffer[used++] = *stop;
    } else {
      used = static_cast<std::size_t>(writeEscape(c, buffer.data() + used) - buffer.data());
    }
    p = stop + 1;
  }
  // Sends what is left and completes the count, since buffered bytes enter written only when
  // flushed.
  flush();
  return written;
}

std::optional<std::string> writeJsonFast(const json& value) {
  CompactWriter writer;
  std::size_t size = 0;
  if (!writer.measure(value, size)) return std::nullopt;
  // Sized once and filled with NULs, each of which write then replaces.
  std::string text(size, '\0');
  writer.write(value, text.data());
  return text;
}

}  // namespace wendrel
