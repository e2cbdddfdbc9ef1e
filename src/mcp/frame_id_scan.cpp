#include "mcp/frame_id_scan.h"

#include <cstring>
#include <exception>

#include "json/strict_reader.h"

namespace wendrel {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every byte a JSON number can hold; the reader decides whether their order is one.
bool isNumberByte(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

}  // namespace

void FrameIdScan::feed(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end && state_ != State::done) {
    if (skipping_) {
      p = skipString(p, end);
      continue;
    }
    const char c = *p++;
    switch (state_) {
      case State::start:
        // Only as the very first bytes, where the reader skips a mark too.
        if (c == '\xEF') {
          state_ = State::mark1;
        } else {
          state_ = State::beforeValue;
          --p;
        }
        break;
      case State::mark1:
        if (c == '\xBB') {
          state_ = State::mark2;
        } else {
          giveUp();
        }
        break;
      case State::mark2:
        if (c == '\xBF') {
          state_ = State::beforeValue;
        } else {
          giveUp();
        }
        break;
      case State::beforeValue:
        if (c == '{') {
          depth_ = 1;
          state_ = State::name;
        } else if (!isWhitespace(c)) {
          giveUp();
        }
        break;
      case State::name:
        if (c == '"') {
          nameMatched_ = 0;
          state_ = State::inName;
        } else if (c == '}') {
          state_ = State::done;
        } else if (!isWhitespace(c)) {
          giveUp();
        }
        break;
      case State::inName:
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
          nameMatched_ = 3;
        } else if (c == '"') {
          memberIsId_ = nameMatched_ == 2;
          state_ = State::colon;
        } else {
          nameMatched_ = (nameMatched_ == 0 && c == 'i') ? 1 : (nameMatched_ == 1 && c == 'd') ? 2 : 3;
        }
        break;
      case State::colon:
        if (c == ':') {
          state_ = State::value;
        } else if (!isWhitespace(c)) {
          giveUp();
        }
        break;
      case State::value:
        if (isWhitespace(c)) break;
        if (memberIsId_) {
          // A repeated name makes the whole message invalid.
          if (idSeen_) {
            giveUp();
          } else if (c == '"' || c == '-' || isDigit(c)) {
            idSeen_ = true;
            capture_.assign(1, c);
            state_ = c == '"' ? State::idString : State::idNumber;
          } else {
            giveUp();
          }
          break;
        }
        state_ = State::other;
        [[fallthrough]];
      case State::other:
        if (c == '"') {
          skipping_ = true;
        } else if (c == '{' || c == '[') {
          depth_ = 2;
          state_ = State::nested;
        } else if (c == ',') {
          state_ = State::name;
        } else if (c == '}') {
          state_ = State::done;
        }
        break;
      case State::nested:
        if (c == '"') {
          skipping_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 1) {
          state_ = State::other;
        }
        break;
      case State::idString:
        if (capture_.size() == kCaptureLimit) {
          giveUp();
          break;
        }
        capture_ += c;
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          settle();
        }
        break;
      case State::idNumber:
        if (isNumberByte(c)) {
          if (capture_.size() == kCaptureLimit) {
            giveUp();
          } else {
            capture_ += c;
          }
        } else {
          // The byte after the number belongs to what follows it.
          --p;
          settle();
        }
        break;
      case State::done:
        break;
    }
  }
}

// Most of an over-long line is one long string: memchr runs over its plain
// text to the next quote or backslash. The quote found is kept while escapes
// before it are stepped over, so text full of escapes is still scanned once.
const char* FrameIdScan::skipString(const char* p, const char* end) {
  const char* quote = nullptr;  // the next quote from p, once searched; null: none
  bool searched = false;
  while (p != end) {
    if (escaped_) {
      escaped_ = false;
      ++p;
      continue;
    }
    if (!searched || (quote != nullptr && quote < p)) {
      quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
      searched = true;
    }
    const char* const stop = quote != nullptr ? quote : end;
    if (const void* backslash = std::memchr(p, '\\', static_cast<std::size_t>(stop - p))) {
      escaped_ = true;
      p = static_cast<const char*>(backslash) + 1;
      continue;
    }
    if (quote == nullptr) return end;
    skipping_ = false;
    return quote + 1;
  }
  return p;
}

// The reader decodes the token as it would the id inside the whole message,
// so escapes, number kinds and float bits come out the same.
void FrameIdScan::settle() {
  try {
    id_ = parseStrictJson(capture_);
    state_ = State::other;
  } catch (const std::exception&) {
    giveUp();
  }
}

void FrameIdScan::giveUp() {
  id_ = nullptr;
  state_ = State::done;
}

}  // namespace wendrel
