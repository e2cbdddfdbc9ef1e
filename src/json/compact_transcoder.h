#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_lexer.h"

namespace wendrel {

// Reads strict JSON text whose top level is an object, member by member, and
// writes the compact text of the member values the caller asks for: the text
// toCompactText would write for the value parseStrictJson would read, but
// with no value built. Members come out in name order, strings in the
// writer's escapes, numbers in the library's forms. Every false means "not
// sure" (an error, a repeated name, deep nesting, a number it cannot convert
// exactly): the caller then reads the text the long way, which decides.
class CompactTranscoder {
 public:
  explicit CompactTranscoder(std::string_view text) : lexer_(text) {}

  // The start of the text up to the top-level object's first member.
  bool openDocument();

  enum class Next { member, end, unsure };
  // The next member of the top-level object: its name, unescaped, read up to
  // its value; or the end of the object.
  Next nextMember(std::string& name);

  // Writes the compact text of the member value at the position to out, or
  // of nothing but checks it when out is null. sizeHint is the room to make
  // at once, for a value known to be large. When the value is an object,
  // foundMember tells whether it has a member named lookFor.
  bool memberValue(std::string* out, std::size_t sizeHint = 0, std::string_view lookFor = {},
                   bool* foundMember = nullptr);

  // Whether the value at the position starts with this byte.
  bool valueStartsWith(char c) const { return !lexer_.atEnd() && lexer_.peek() == c; }

  // Only whitespace after the top-level object.
  bool closeDocument();

 private:
  // A member written to the output: its name, for ordering, and where
  // "name":value lies. A name without escapes is its bytes in the text;
  // another is unescaped into names_.
  struct Member {
    const char* direct;
    std::size_t at;
    std::size_t size;
    std::size_t begin;
    std::size_t end;
  };

  // The text being written: a string kept larger than what is used, written
  // through a pointer, and cut to size when the value is done. The output
  // is never longer than the input but for a float's spelling, so a buffer
  // of the input's size seldom grows.
  class Output {
   public:
    void start(std::string& text, std::size_t expected);
    void finish() { text_->resize(size()); }
    std::size_t size() const { return static_cast<std::size_t>(next_ - text_->data()); }
    char* at(std::size_t offset) { return text_->data() + offset; }
    void put(char c) {
      if (next_ == end_) grow(1);
      *next_++ = c;
    }
    void put(const char* data, std::size_t size) {
      if (static_cast<std::size_t>(end_ - next_) < size) grow(size);
      std::memcpy(next_, data, size);
      next_ += size;
    }

   private:
    void grow(std::size_t more);
    std::string* text_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
  };

  bool value(int depth);
  bool object(int depth);
  bool array(int depth);
  bool string();
  bool number();
  bool memberName(Member& member);
  void putCode(std::uint32_t code);
  std::string_view nameOf(const Member& member) const;
  bool putInNameOrder(std::size_t first);

  JsonLexer lexer_;
  bool firstMember_ = true;
  std::vector<Member> members_;
  std::string names_;
  std::string scratch_;
  std::string unused_;
  Output out_;
  // The order of the last object put in name order, and its names in the
  // text's order when all of them were written without escapes (otherwise
  // none: such names live in names_, which moves).
  struct Shape {
    std::vector<std::string_view> names;
    std::vector<std::uint32_t> order;
  } shape_;
  // The object whose names are looked at: the one at this depth.
  int lookDepth_ = -1;
  std::string_view lookFor_;
  bool found_ = false;
};

}  // namespace wendrel
