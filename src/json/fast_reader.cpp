#include "json/fast_reader.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "json/json_lexer.h"
#include "json/teardown.h"

namespace wendrel {
namespace {

// Every "false" below means "not sure": the caller drops what was built and
// the library's reader takes the whole text.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : lexer_(text) {}

  bool document(json& out) {
    lexer_.skipByteOrderMark();
    lexer_.skipWhitespace();
    if (!value(out, 0)) return false;
    lexer_.skipWhitespace();
    return lexer_.atEnd();
  }

  // Elements of arrays never closed are left when the text is given up on.
  ~FastReader() {
    for (json& element : pending_) dismantle(element);
  }
  FastReader(const FastReader&) = delete;
  FastReader& operator=(const FastReader&) = delete;

 private:
  // depth: the number of containers around this value.
  bool value(json& out, int depth) {
    if (lexer_.atEnd()) return false;
    switch (lexer_.peek()) {
      case '"':
        lexer_.take('"');
        out = json::value_t::string;
        return lexer_.string(out.get_ref<json::string_t&>());
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case 't':
        out = true;
        return lexer_.literal("true");
      case 'f':
        out = false;
        return lexer_.literal("false");
      case 'n':
        return lexer_.literal("null");
      default:
        return number(out);
    }
  }

  bool object(json& out, int depth) {
    if (tooDeepForContents(depth)) return false;
    lexer_.take('{');
    out = json::value_t::object;
    auto& members = out.get_ref<json::object_t&>();
    lexer_.skipWhitespace();
    if (lexer_.take('}')) return true;
    for (;;) {
      if (!lexer_.take('"')) return false;
      std::string name;
      if (!lexer_.string(name)) return false;
      // Names mostly come in order; the hint makes those insertions constant time.
      const std::size_t before = members.size();
      auto member = members.try_emplace(members.end(), std::move(name));
      if (members.size() == before) return false;
      lexer_.skipWhitespace();
      if (!lexer_.take(':')) return false;
      lexer_.skipWhitespace();
      if (!value(member->second, depth + 1)) return false;
      lexer_.skipWhitespace();
      if (lexer_.take('}')) return true;
      if (!lexer_.take(',')) return false;
      lexer_.skipWhitespace();
    }
  }

  // Elements gather on one stack shared by all arrays of the text and move
  // into an array of their exact number at the end: one allocation per
  // array instead of one per doubling.
  bool array(json& out, int depth) {
    if (tooDeepForContents(depth)) return false;
    lexer_.take('[');
    const std::size_t base = pending_.size();
    lexer_.skipWhitespace();
    if (lexer_.take(']')) {
      out = json::value_t::array;
      return true;
    }
    for (;;) {
      json element;
      // Left behind only when the text is given up on; moved out otherwise.
      const DismantleOnExit teardown(element);
      if (!value(element, depth + 1)) return false;
      pending_.push_back(std::move(element));
      lexer_.skipWhitespace();
      if (lexer_.take(']')) break;
      if (!lexer_.take(',')) return false;
      lexer_.skipWhitespace();
    }
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base);
    out = json::array_t(std::make_move_iterator(first), std::make_move_iterator(pending_.end()));
    pending_.erase(first, pending_.end());
    return true;
  }

  bool number(json& out) {
    JsonLexer::Number token;
    if (!lexer_.number(token)) return false;
    const IntegerValue integer = integerValue(token);
    switch (integer.kind) {
      case IntegerValue::Kind::unsignedInteger:
        out = static_cast<json::number_unsigned_t>(integer.magnitude);
        return true;
      case IntegerValue::Kind::signedInteger:
        out = integer.magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<json::number_integer_t>::min()
                                                          : -static_cast<json::number_integer_t>(integer.magnitude);
        return true;
      case IntegerValue::Kind::notAnInteger:
        break;
    }
    double result = 0;
    if (!doubleValue(token, lexer_.position(), result)) return false;
    out = result;
    return true;
  }

  JsonLexer lexer_;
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
