#include "json/fast_reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "json/strict_reader.h"
#include "json/string_scan.h"
#include "json/teardown.h"

namespace wendrel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Every "false" below means "not sure": the caller drops what was built and
// the library's reader takes the whole text.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(json& out) {
    // One mark, at the very start only, as the library's lexer skips it.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skipWhitespace();
    if (!value(out, 0)) return false;
    skipWhitespace();
    return p_ == end_;
  }

  // Elements of arrays never closed are left when the text is given up on.
  ~FastReader() {
    for (json& element : pending_) dismantle(element);
  }
  FastReader(const FastReader&) = delete;
  FastReader& operator=(const FastReader&) = delete;

 private:
  // Form feed and the rest are not whitespace to the library.
  void skipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // depth: the number of containers around this value.
  bool value(json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        out = json::value_t::string;
        return string(out.get_ref<json::string_t&>());
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case 't':
        out = true;
        return word("true");
      case 'f':
        out = false;
        return word("false");
      case 'n':
        return word("null");
      default:
        return number(out);
    }
  }

  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += text.size();
    return true;
  }

  // Whether the container's contents could break the nesting limit; an empty
  // container at the limit is allowed, but that rare case is left to the
  // library as well.
  static bool tooDeep(int depth) { return depth >= kMaxJsonDepth; }

  bool object(json& out, int depth) {
    if (tooDeep(depth)) return false;
    ++p_;
    out = json::value_t::object;
    auto& members = out.get_ref<json::object_t&>();
    skipWhitespace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      std::string name;
      if (!string(name)) return false;
      // Names mostly come in order; the hint makes those insertions constant time.
      const std::size_t before = members.size();
      auto member = members.try_emplace(members.end(), std::move(name));
      if (members.size() == before) return false;
      skipWhitespace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipWhitespace();
      if (!value(member->second, depth + 1)) return false;
      skipWhitespace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skipWhitespace();
    }
  }

  // Elements gather on one stack shared by all arrays of the text and move
  // into an array of their exact number at the end: one allocation per
  // array instead of one per doubling.
  bool array(json& out, int depth) {
    if (tooDeep(depth)) return false;
    ++p_;
    const std::size_t base = pending_.size();
    skipWhitespace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out = json::value_t::array;
      return true;
    }
    for (;;) {
      json element;
      // Left behind only when the text is given up on; moved out otherwise.
      const DismantleOnExit teardown(element);
      if (!value(element, depth + 1)) return false;
      pending_.push_back(std::move(element));
      skipWhitespace();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
      skipWhitespace();
    }
    ++p_;
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base);
    out = json::array_t(std::make_move_iterator(first), std::make_move_iterator(pending_.end()));
    pending_.erase(first, pending_.end());
    return true;
  }

  // From just after the opening quote to just after the closing one.
  bool string(std::string& out) {
    for (;;) {
      const char* stop = findStringStop(p_, end_);
      if (stop == end_) return false;
      out.append(p_, stop);
      p_ = stop + 1;
      if (*stop == '"') return true;
      if (*stop != '\\' || !escape(out)) return false;
    }
  }

  bool escape(std::string& out) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, code);  // \u0000 included: the string then holds a NUL byte
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(p_[i]);
      if (digit < 0) return false;
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  bool digits() {
    if (p_ == end_ || !isDigit(*p_)) return false;
    while (p_ < end_ && isDigit(*p_)) ++p_;
    return true;
  }

  // The library's kinds: every integer that fits 64 bits is unsigned unless
  // it has a minus sign ("-0" is a signed zero); one that does not fit is read
  // as a double, like a number with a fraction or an exponent.
  bool number(json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* integerStart = p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    const char* integerEnd = p_;
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (integral && integerEnd - integerStart <= 20) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* d = integerStart; d < integerEnd; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (fits && !negative) {
        out = static_cast<json::number_unsigned_t>(magnitude);
        return true;
      }
      if (fits && magnitude <= kMinMagnitude) {
        out = magnitude == kMinMagnitude ? std::numeric_limits<json::number_integer_t>::min()
                                         : -static_cast<json::number_integer_t>(magnitude);
        return true;
      }
    }
    // Correctly rounded, as the library's strtod is. Overflow and underflow
    // come back as errors here: the library reports the one and rounds the
    // other to a signed zero, so both go to it.
    double result = 0;
    const auto converted = std::from_chars(start, p_, result);
    if (converted.ec != std::errc() || converted.ptr != p_) return false;
    out = result;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<json> pending_;
};

}  // namespace

std::optional<json> readJsonFast(std::string_view text) {
  std::optional<json> result(std::in_place);
  // What was built of a text given up on, or cut short by memory running
  // out, may be most of a large tree: it goes without needing more memory.
  const DismantleOnThrow teardown(*result);
  FastReader reader(text);
  if (!reader.document(*result)) {
    dismantle(*result);
    return std::nullopt;
  }
  return result;
}

}  // namespace wendrel
