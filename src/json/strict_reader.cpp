#include "json/strict_reader.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json/fast_reader.h"
#include "json/teardown.h"

namespace wendrel {
namespace {

[[noreturn]] void throwTooDeep() { throw std::runtime_error("JSON nesting exceeds limit"); }

// Builds the value from the library's SAX events. The library's parser
// callback would do the same job an order of magnitude slower on documents
// of many small objects, so the two rules are applied here instead, at the
// depths the callback would see: a container's start and end carry the
// number of containers around it, a member name, member value or element
// one more than its container.
class StrictHandler {
 public:
  explicit StrictHandler(json& root) : root_(root) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(json::number_integer_t v) { return add(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return add(json(v)); }
  bool string(std::string& v) { return add(json(std::move(v))); }
  bool binary(json::binary_t& v) { return add(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    check(depth());
    auto inserted = stack_.back()->get_ref<json::object_t&>().emplace(std::move(name), nullptr);
    if (!inserted.second) throw std::runtime_error("Duplicate JSON key");
    member_ = &inserted.first->second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  int depth() const { return static_cast<int>(stack_.size()); }
  static void check(int depth) {
    if (depth > kMaxJsonDepth) throwTooDeep();
  }

  // Places a value at the current position and returns where it now lives.
  json* place(json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& container = *stack_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool add(json&& value) {
    check(depth());
    place(std::move(value));
    return true;
  }

  bool open(json::value_t type) {
    check(depth());
    stack_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    check(depth() - 1);
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  json* member_ = nullptr;
};

// The text for the library's lexer, which takes a NUL byte for the end of the
// input ("{}" NUL "junk" would pass as "{}"). A NUL outside a string comes
// as a value no character matches, so the lexer refuses it where it stands
// with its usual "invalid literal" and still quotes it as <U+0000>; inside a
// string NUL stays NUL, an unescaped control character to the lexer. Quotes
// and backslashes alone tell where strings are, as they do for the lexer up
// to its first error.
class NulRefusingInput {
 public:
  using char_type = char;
  static constexpr std::char_traits<char>::int_type kStrayNul = 0x100;

  explicit NulRefusingInput(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::char_traits<char>::int_type get_character() {
    if (p_ == end_) return std::char_traits<char>::eof();
    const auto byte = static_cast<unsigned char>(*p_++);
    if (escaped_) {
      escaped_ = false;
    } else if (inString_) {
      escaped_ = byte == '\\';
      inString_ = byte != '"';
    } else if (byte == '"') {
      inString_ = true;
    } else if (byte == 0) {
      return kStrayNul;
    }
    return byte;
  }

 private:
  const char* p_;
  const char* end_;
  bool inString_ = false;
  bool escaped_ = false;
};

}  // namespace

// nlohmann::detail::parser is the library's internal, not its interface: its
// constructor's arguments (input adapter, callback, allow_exceptions,
// skip_comments), sax_parse(handler, strict) and the input adapter's
// char_type/get_character contract are those of 3.11 (Debian ships 3.11.2).
// Another release may change any of them: check each, and that the strict
// reader's tests still pass, before widening this assertion.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "parseStrictJsonByLibrary builds nlohmann's internal parser: check it against this library version");

json parseStrictJsonByLibrary(std::string_view text) {
  json result;
  const DismantleOnThrow teardown(result);
  StrictHandler handler(result);
  // json::sax_parse takes no input of ours, so the parser it would build is
  // built here: comments refused, nothing but whitespace after the value.
  nlohmann::detail::parser<json, NulRefusingInput>(NulRefusingInput(text), nullptr,
                                                   /*allow_exceptions_=*/true, /*skip_comments=*/false)
      .sax_parse(&handler, /*strict=*/true);
  return result;
}

json parseStrictJson(std::string_view text) {
  if (auto value = readJsonFast(text)) return std::move(*value);
  return parseStrictJsonByLibrary(text);
}

}  // namespace wendrel
