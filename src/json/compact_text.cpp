#include "json/compact_text.h"

#include <cstdint>
#include <cstring>

#include "json/strict_reader.h"
#include "json/string_scan.h"

namespace wendrel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Walks one value and stops at the first byte the library's writer would not
// have written there.
class CompactCheck {
 public:
  explicit CompactCheck(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(std::vector<std::string_view>* names, int enclosing) { return value(enclosing, names) && p_ == end_; }

 private:
  // depth: the number of containers around this value.
  bool value(int depth, std::vector<std::string_view>* names) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case '{':
        return object(depth, names);
      case '[':
        return array(depth);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return integer();
    }
  }

  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += text.size();
    return true;
  }

  // The reader's own nesting rule, so nothing it would refuse gets through.
  static bool tooDeep(int depth) { return depth >= kMaxJsonDepth; }

  // Names strictly rising in byte order: the writer's order, and no name twice.
  bool object(int depth, std::vector<std::string_view>* names) {
    if (tooDeep(depth)) return false;
    ++p_;
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view name;
      if (p_ == end_ || *p_ != '"' || !string(&name)) return false;
      if (!first && !(previous < name)) return false;
      if (names != nullptr) names->push_back(name);
      previous = name;
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value(depth + 1, nullptr)) return false;
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool array(int depth) {
    if (tooDeep(depth)) return false;
    ++p_;
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth + 1, nullptr)) return false;
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  // From the opening quote to just after the closing one. Only the writer's
  // escapes pass: the five short ones for control bytes, \" and \\, and
  // \u00xx in lower case for the other control bytes. A member name (name
  // given) must hold no escape at all, so its bytes are the name itself.
  bool string(std::string_view* name) {
    const char* start = ++p_;
    for (;;) {
      const char* stop = findStringStop(p_, end_);
      if (stop == end_) return false;
      p_ = stop + 1;
      if (*stop == '"') {
        if (name != nullptr) *name = std::string_view(start, static_cast<std::size_t>(stop - start));
        return true;
      }
      if (*stop != '\\' || name != nullptr || !escape()) return false;
    }
  }

  bool escape() {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (end_ - p_ < 4 || p_[0] != '0' || p_[1] != '0' || (p_[2] != '0' && p_[2] != '1') || !isLowerHex(p_[3])) {
      return false;
    }
    const char low = p_[3];
    p_ += 4;
    // The short forms' bytes: \b \t \n \f \r.
    return p_[-2] == '1' || !(low == '8' || low == '9' || low == 'a' || low == 'c' || low == 'd');
  }

  // Integers only, as the writer prints them: no sign on zero, no leading
  // zeros, and within the 64-bit range the reader keeps as an integer.
  bool integer() {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    while (p_ < end_ && isDigit(*p_)) ++p_;
    const auto count = static_cast<std::size_t>(p_ - digits);
    if (count == 0 || (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))) return false;
    if (digits[0] == '0') return count == 1 && !negative;
    const std::string_view number(digits, count);
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return count < limit.size() || (count == limit.size() && number <= limit);
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool isCompactText(std::string_view text, std::vector<std::string_view>* names, int enclosing) {
  if (names != nullptr) names->clear();
  if (CompactCheck(text).document(names, enclosing)) return true;
  if (names != nullptr) names->clear();
  return false;
}

}  // namespace wendrel
