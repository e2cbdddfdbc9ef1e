#include "json/strict_reader.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace

json parseStrictJson(std::string_view text) {
  json result;
  StrictHandler handler(result);
  json::sax_parse(text, &handler, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return result;
}

}  // namespace wendrel
