#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace wendrel {

using json = nlohmann::json;

// Finds a request's top-level "id" in a line that is never parsed (one over
// the frame limit), fed in pieces of any size, in constant memory, so that
// the line's error reply can still name its request and the host need not
// wait out its time-out.
//
// The answer is the id exactly as parsing the whole line would give it, or
// null: null is always allowed, and is what a line with no id at depth 1 of
// a top-level object, an id that is neither a string nor a number, a longer
// one than kCaptureLimit, or a second top-level id gives. Only names spelled
// as the raw bytes "id" count; one spelled with escapes is missed. A line
// that would not parse may give any string or number.
class FrameIdScan {
 public:
  // Most bytes of an id's token kept for decoding, quotes included.
  static constexpr std::size_t kCaptureLimit = 4096;

  void feed(std::string_view bytes);
  json id() const { return id_; }

 private:
  enum class State {
    start,        // at the first byte, where a byte-order mark may come
    mark1,        // after the mark's first byte
    mark2,        // after its second
    beforeValue,  // before the top-level value
    name,         // depth 1: before a member's name or the end of the object
    inName,       // depth 1: in a member's name
    colon,        // depth 1: after a name
    value,        // depth 1: before a member's value
    other,        // depth 1: in or after a value other than the id's
    idString,     // in the id's string
    idNumber,     // in the id's number
    nested,       // deeper than depth 1, outside strings
    done,         // nothing further can change the answer
  };

  const char* skipString(const char* p, const char* end);
  void settle();
  void giveUp();

  State state_ = State::start;
  std::size_t depth_ = 0;
  bool skipping_ = false;  // in a string whose content does not matter
  bool escaped_ = false;   // the string's last byte was an escaping backslash
  int nameMatched_ = 0;    // bytes of "id" the name has matched; 3 once it cannot
  bool memberIsId_ = false;
  bool idSeen_ = false;
  std::string capture_;
  json id_;
};

}  // namespace wendrel
