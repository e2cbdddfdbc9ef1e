#include "json/compact_text.h"

#include <cstdint>

#include "json/json_lexer.h"

namespace wendrel {
namespace {

// Walks one value and stops at the first byte the library's writer would not
// have written there.
class CompactCheck {
 public:
  explicit CompactCheck(std::string_view text) : lexer_(text) {}

  bool document(std::vector<std::string_view>* names, int enclosing) {
    return value(enclosing, names) && lexer_.atEnd();
  }

 private:
  // depth: the number of containers around this value.
  bool value(int depth, std::vector<std::string_view>* names) {
    if (lexer_.atEnd()) return false;
    switch (lexer_.peek()) {
      case '"':
        return string(nullptr);
      case '{':
        return object(depth, names);
      case '[':
        return array(depth);
      case 't':
        return lexer_.literal("true");
      case 'f':
        return lexer_.literal("false");
      case 'n':
        return lexer_.literal("null");
      default:
        return integer();
    }
  }

  // Names strictly rising in byte order: the writer's order, and no name twice.
  bool object(int depth, std::vector<std::string_view>* names) {
    if (tooDeepForContents(depth)) return false;
    lexer_.take('{');
    if (lexer_.take('}')) return true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view name;
      if (lexer_.atEnd() || lexer_.peek() != '"' || !string(&name)) return false;
      if (!first && !(previous < name)) return false;
      if (names != nullptr) names->push_back(name);
      previous = name;
      if (!lexer_.take(':') || !value(depth + 1, nullptr)) return false;
      if (lexer_.take('}')) return true;
      if (!lexer_.take(',')) return false;
    }
  }

  bool array(int depth) {
    if (tooDeepForContents(depth)) return false;
    lexer_.take('[');
    if (lexer_.take(']')) return true;
    for (;;) {
      if (!value(depth + 1, nullptr)) return false;
      if (lexer_.take(']')) return true;
      if (!lexer_.take(',')) return false;
    }
  }

  // From the opening quote to just after the closing one. Only the writer's
  // escapes pass, spelled as it spells them. A member name (name given) must
  // hold no escape at all, so its bytes are the name itself.
  bool string(std::string_view* name) {
    lexer_.take('"');
    const char* start = lexer_.position();
    const bool done =
        lexer_.string([](const char*, const char*) { return true; },
                      [name](std::uint32_t code, const char* first, const char* last) {
                        if (name != nullptr || !writerEscapes(code)) return false;
                        char spelling[6];
                        const char* spellingEnd = writeEscape(static_cast<unsigned char>(code), spelling);
                        return std::string_view(first, static_cast<std::size_t>(last - first)) ==
                               std::string_view(spelling, static_cast<std::size_t>(spellingEnd - spelling));
                      });
    if (done && name != nullptr)
      *name = std::string_view(start, static_cast<std::size_t>(lexer_.position() - 1 - start));
    return done;
  }

  // Integers only, as the writer prints them: no sign on zero, and within the
  // 64-bit range the reader keeps as an integer.
  bool integer() {
    JsonLexer::Number token;
    if (!lexer_.number(token) || !token.integral) return false;
    const std::string_view digits(token.integerStart, static_cast<std::size_t>(token.integerEnd - token.integerStart));
    if (digits == "0") return !token.negative;
    // Within the range by its digits alone: no conversion needed.
    const std::string_view limit = token.negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
  }

  JsonLexer lexer_;
};

}  // namespace

bool isCompactText(std::string_view text, std::vector<std::string_view>* names, int enclosing) {
  if (names != nullptr) names->clear();
  if (CompactCheck(text).document(names, enclosing)) return true;
  if (names != nullptr) names->clear();
  return false;
}

}  // namespace wendrel
