#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "json/strict_reader.h"
#include "json/string_scan.h"

namespace wendrel {

// The tokens of strict JSON as the library's lexer reads them, for the code
// that works on text directly: the fast reader (builds a value), the compact
// check (is this the writer's own text?) and the transcoder (writes it). Each
// of them gives the whole text up when anything fails here, to a surer road
// and in the end to the library, so a false means "not sure", never "wrong":
// the library decides and words the error. Inline, since it sits in the inner
// loop of all three.
class JsonLexer {
 public:
  explicit JsonLexer(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  const char* position() const { return p_; }
  bool atEnd() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  // The byte at the position; only when not at the end.
  char peek() const { return *p_; }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // One mark, at the very start only, as the library's lexer skips it.
  void skipByteOrderMark() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }

  // Form feed and the rest are not whitespace to the library.
  void skipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // A number's text and its parts, as the grammar has it.
  struct Number {
    const char* start;
    const char* integerStart;  // after the sign
    const char* integerEnd;    // before any fraction or exponent
    bool negative;
    bool integral;
  };

  bool number(Number& token) {
    token.start = p_;
    token.negative = p_ < end_ && *p_ == '-';
    if (token.negative) ++p_;
    token.integerStart = p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    token.integerEnd = p_;
    token.integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      token.integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      token.integral = false;
    }
    return true;
  }

  // A string from just after its opening quote to just after its closing
  // one: run(first, last) for each run of bytes that stand for themselves,
  // escape(code, first, last) for each escape with the code point it stands
  // for and its own bytes. Either returns false to give up.
  template <class Run, class Escape>
  bool string(Run&& run, Escape&& escape) {
    for (;;) {
      const char* stop = findStringStop(p_, end_);
      if (stop == end_) return false;
      if (stop != p_ && !run(p_, stop)) return false;
      p_ = stop + 1;
      if (*stop == '"') return true;
      if (*stop != '\\') return false;
      std::uint32_t code = 0;
      if (!escapeCode(code) || !escape(code, stop, p_)) return false;
    }
  }

  // A string from just after its opening quote to just after its closing
  // one, its value (escapes decoded, \u0000 as a NUL byte) appended to out.
  bool string(std::string& out);

  // A string from just after its opening quote, read to just after its
  // closing one with nothing kept.
  bool skipString() {
    return string([](const char*, const char*) { return true; },
                  [](std::uint32_t, const char*, const char*) { return true; });
  }

  // A value of any kind, read to its end with nothing kept: for text known
  // to be valid, such as the program's own compact text.
  bool skipValue() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return skipString();
      case '{':
      case '[': {
        const char close = *p_ == '{' ? '}' : ']';
        ++p_;
        skipWhitespace();
        if (take(close)) return true;
        for (;;) {
          if (close == '}') {
            if (!take('"') || !skipString()) return false;
            skipWhitespace();
            if (!take(':')) return false;
            skipWhitespace();
          }
          if (!skipValue()) return false;
          skipWhitespace();
          if (take(close)) return true;
          if (!take(',')) return false;
          skipWhitespace();
        }
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        Number token;
        return number(token);
      }
    }
  }

 private:
  bool digits() {
    if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9')) return false;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

  // From just after the backslash: the code point, a surrogate pair joined
  // into one; a lone surrogate is the library's error.
  bool escapeCode(std::uint32_t& code) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
        code = '"';
        return true;
      case '\\':
        code = '\\';
        return true;
      case '/':
        code = '/';
        return true;
      case 'b':
        code = '\b';
        return true;
      case 'f':
        code = '\f';
        return true;
      case 'n':
        code = '\n';
        return true;
      case 'r':
        code = '\r';
        return true;
      case 't':
        code = '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

// Whether a container with depth containers around it is too deep for the
// text readers: its contents would break kMaxJsonDepth. An empty container at
// the limit is allowed, but that rare case is left to the library as well.
inline bool tooDeepForContents(int depth) { return depth >= kMaxJsonDepth; }

// The integer kinds the library reads: an integer that fits 64 bits is
// unsigned unless it has a minus sign ("-0" is a signed zero); one that does
// not fit is a double, like a number with a fraction or an exponent.
struct IntegerValue {
  enum class Kind { notAnInteger, unsignedInteger, signedInteger } kind = Kind::notAnInteger;
  std::uint64_t magnitude = 0;
};

inline IntegerValue integerValue(const JsonLexer::Number& token) {
  IntegerValue result;
  if (!token.integral || token.integerEnd - token.integerStart > 20) return result;
  std::uint64_t magnitude = 0;
  for (const char* d = token.integerStart; d < token.integerEnd; ++d) {
    const auto digit = static_cast<std::uint64_t>(*d - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return result;
    magnitude = magnitude * 10 + digit;
  }
  if (token.negative && magnitude > std::uint64_t{1} << 63) return result;
  result.kind = token.negative ? IntegerValue::Kind::signedInteger : IntegerValue::Kind::unsignedInteger;
  result.magnitude = magnitude;
  return result;
}

// Correctly rounded, as the library's strtod is. Overflow and underflow come
// back as false: the library reports the one and rounds the other to a signed
// zero, so both go to it.
inline bool doubleValue(const JsonLexer::Number& token, const char* end, double& value) {
  const auto converted = std::from_chars(token.start, end, value);
  return converted.ec == std::errc() && converted.ptr == end;
}

// Writes code as UTF-8 (1 to 4 bytes) and returns the end.
inline char* writeUtf8(std::uint32_t code, char* out) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

inline void appendUtf8(std::string& out, std::uint32_t code) {
  char bytes[4];
  out.append(bytes, writeUtf8(code, bytes));
}

inline bool JsonLexer::string(std::string& out) {
  return string(
      [&out](const char* first, const char* last) {
        out.append(first, last);
        return true;
      },
      [&out](std::uint32_t code, const char*, const char*) {
        appendUtf8(out, code);
        return true;
      });
}

// Whether the writer escapes this byte: '"', '\' and the control bytes.
inline bool writerEscapes(std::uint32_t code) { return code < 0x20 || code == '"' || code == '\\'; }

// The writer's escape of such a byte: the short forms, and \u00xx in lower
// case for the other control bytes. Writes 2 or 6 bytes and returns the end.
inline char* writeEscape(unsigned char c, char* out) {
  *out++ = '\\';
  switch (c) {
    case '"':
      *out++ = '"';
      return out;
    case '\\':
      *out++ = '\\';
      return out;
    case '\b':
      *out++ = 'b';
      return out;
    case '\f':
      *out++ = 'f';
      return out;
    case '\n':
      *out++ = 'n';
      return out;
    case '\r':
      *out++ = 'r';
      return out;
    case '\t':
      *out++ = 't';
      return out;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(out, "u00", 3);
  out[3] = kHex[c >> 4];
  out[4] = kHex[c & 0xF];
  return out + 5;
}

inline std::size_t escapeLength(unsigned char c) {
  char escape[6];
  return static_cast<std::size_t>(writeEscape(c, escape) - escape);
}

}  // namespace wendrel
