#include "json/compact_transcoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace wendrel {

bool CompactTranscoder::openDocument() {
  lexer_.skipByteOrderMark();
  lexer_.skipWhitespace();
  return lexer_.take('{');
}

CompactTranscoder::Next CompactTranscoder::nextMember(std::string& name) {
  lexer_.skipWhitespace();
  if (lexer_.take('}')) return Next::end;
  if (!firstMember_) {
    if (!lexer_.take(',')) return Next::unsure;
    lexer_.skipWhitespace();
  }
  firstMember_ = false;
  name.clear();
  if (!lexer_.take('"') || !lexer_.string(name)) return Next::unsure;
  lexer_.skipWhitespace();
  if (!lexer_.take(':')) return Next::unsure;
  lexer_.skipWhitespace();
  return Next::member;
}

bool CompactTranscoder::memberValue(std::string* out, std::size_t sizeHint, std::string_view lookFor,
                                    bool* foundMember) {
  lookDepth_ = foundMember != nullptr ? 1 : -1;
  lookFor_ = lookFor;
  found_ = false;
  out_.start(out != nullptr ? *out : unused_, sizeHint);
  // Inside the top-level object: one container deep.
  const bool read = value(1);
  out_.finish();
  unused_.clear();
  if (foundMember != nullptr) *foundMember = found_;
  return read;
}

bool CompactTranscoder::closeDocument() {
  lexer_.skipWhitespace();
  return lexer_.atEnd();
}

void CompactTranscoder::Output::start(std::string& text, std::size_t expected) {
  text_ = &text;
  const std::size_t used = text.size();
  text.resize(used + expected);
  next_ = text.data() + used;
  end_ = text.data() + text.size();
}

void CompactTranscoder::Output::grow(std::size_t more) {
  const std::size_t used = size();
  text_->resize(std::max({std::size_t{64}, text_->size() * 2, used + more}));
  next_ = text_->data() + used;
  end_ = text_->data() + text_->size();
}

namespace {

// Byte order, as std::string compares: inline, for the short names of most
// objects.
bool nameLess(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool nameEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  std::size_t left = a.size();
  for (; left >= 8; left -= 8, x += 8, y += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  for (; left > 0; --left) {
    if (*x++ != *y++) return false;
  }
  return true;
}

}  // namespace

bool CompactTranscoder::value(int depth) {
  if (lexer_.atEnd()) return false;
  switch (lexer_.peek()) {
    case '"':
      lexer_.take('"');
      return string();
    case '{':
      return object(depth);
    case '[':
      return array(depth);
    case 't':
      out_.put("true", 4);
      return lexer_.literal("true");
    case 'f':
      out_.put("false", 5);
      return lexer_.literal("false");
    case 'n':
      out_.put("null", 4);
      return lexer_.literal("null");
    default:
      return number();
  }
}

bool CompactTranscoder::object(int depth) {
  if (tooDeepForContents(depth)) return false;
  lexer_.take('{');
  out_.put('{');
  lexer_.skipWhitespace();
  if (lexer_.take('}')) {
    out_.put('}');
    return true;
  }
  const std::size_t first = members_.size();
  const std::size_t namesBefore = names_.size();
  bool inOrder = true;
  for (;;) {
    Member member{};
    member.begin = out_.size();
    if (!lexer_.take('"') || !memberName(member)) return false;
    if (members_.size() > first && !nameLess(nameOf(members_.back()), nameOf(member))) inOrder = false;
    lexer_.skipWhitespace();
    if (!lexer_.take(':')) return false;
    lexer_.skipWhitespace();
    out_.put(':');
    // Pushed first: the value's own members go above it.
    members_.push_back(member);
    const std::size_t index = members_.size() - 1;
    if (!value(depth + 1)) return false;
    members_[index].end = out_.size();
    lexer_.skipWhitespace();
    if (lexer_.take('}')) break;
    if (!lexer_.take(',')) return false;
    out_.put(',');
    lexer_.skipWhitespace();
  }
  // Out of order, or a name twice, which only sorting shows.
  if (!inOrder && !putInNameOrder(first)) return false;
  if (depth == lookDepth_) {
    for (std::size_t i = first; i < members_.size(); ++i) found_ = found_ || nameOf(members_[i]) == lookFor_;
  }
  members_.resize(first);
  names_.resize(namesBefore);
  out_.put('}');
  return true;
}

bool CompactTranscoder::array(int depth) {
  if (tooDeepForContents(depth)) return false;
  lexer_.take('[');
  out_.put('[');
  lexer_.skipWhitespace();
  if (!lexer_.take(']')) {
    for (;;) {
      if (!value(depth + 1)) return false;
      lexer_.skipWhitespace();
      if (lexer_.take(']')) break;
      if (!lexer_.take(',')) return false;
      out_.put(',');
      lexer_.skipWhitespace();
    }
  }
  out_.put(']');
  return true;
}

// A code point from an escape, as the writer writes it: escaped if it must
// be, otherwise as UTF-8.
void CompactTranscoder::putCode(std::uint32_t code) {
  char bytes[6];
  const char* end = writerEscapes(code) ? writeEscape(static_cast<unsigned char>(code), bytes) : writeUtf8(code, bytes);
  out_.put(bytes, static_cast<std::size_t>(end - bytes));
}

bool CompactTranscoder::string() {
  out_.put('"');
  const bool read = lexer_.string(
      [this](const char* first, const char* last) {
        out_.put(first, static_cast<std::size_t>(last - first));
        return true;
      },
      [this](std::uint32_t code, const char*, const char*) {
        putCode(code);
        return true;
      });
  out_.put('"');
  return read;
}

// Writes the name as string does and keeps it unescaped for ordering: in the
// text itself while it holds no escape, in names_ from the first one on.
bool CompactTranscoder::memberName(Member& member) {
  const char* start = lexer_.position();
  bool escaped = false;
  out_.put('"');
  const bool read = lexer_.string(
      [&](const char* first, const char* last) {
        out_.put(first, static_cast<std::size_t>(last - first));
        if (escaped) names_.append(first, last);
        return true;
      },
      [&](std::uint32_t code, const char* first, const char*) {
        if (!escaped) {
          escaped = true;
          member.at = names_.size();
          names_.append(start, first);
        }
        appendUtf8(names_, code);
        putCode(code);
        return true;
      });
  if (!read) return false;
  out_.put('"');
  if (escaped) {
    member.direct = nullptr;
    member.size = names_.size() - member.at;
  } else {
    member.direct = start;
    member.size = static_cast<std::size_t>(lexer_.position() - 1 - start);
  }
  return true;
}

std::string_view CompactTranscoder::nameOf(const Member& member) const {
  const char* data = member.direct != nullptr ? member.direct : names_.data() + member.at;
  return std::string_view(data, member.size);
}

// Rewrites the members from first on, which fill the output from the first
// one's start, in name order: the same bytes, moved. Records of one kind come
// in a row, their names in one order, so the order found for the last object
// is tried first. Otherwise a few members are sorted by insertion, more by
// std::sort; either way a name twice gives up.
bool CompactTranscoder::putInNameOrder(std::size_t first) {
  const std::size_t count = members_.size() - first;
  const Member* members = members_.data() + first;
  bool sameShape = count == shape_.names.size();
  for (std::size_t i = 0; sameShape && i < count; ++i) sameShape = nameEqual(nameOf(members[i]), shape_.names[i]);
  if (!sameShape) {
    const auto less = [this, members](std::uint32_t a, std::uint32_t b) {
      return nameLess(nameOf(members[a]), nameOf(members[b]));
    };
    std::vector<std::uint32_t>& order = shape_.order;
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    constexpr std::size_t kInsertionSortMembers = 32;
    if (count <= kInsertionSortMembers) {
      for (std::size_t next = 1; next < count; ++next) {
        const std::uint32_t member = order[next];
        std::size_t hole = next;
        for (; hole > 0 && less(member, order[hole - 1]); --hole) order[hole] = order[hole - 1];
        order[hole] = member;
      }
    } else {
      std::sort(order.begin(), order.end(), less);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
      if (!less(order[i], order[i + 1])) {
        shape_.names.clear();
        return false;
      }
    }
    // Names unescaped into names_ move as it grows: such a shape is not kept.
    shape_.names.clear();
    bool keep = true;
    for (std::size_t i = 0; keep && i < count; ++i) keep = members[i].direct != nullptr;
    for (std::size_t i = 0; keep && i < count; ++i) shape_.names.push_back(nameOf(members[i]));
  }
  const std::size_t regionStart = members[0].begin;
  scratch_.assign(out_.at(regionStart), out_.size() - regionStart);
  char* to = out_.at(regionStart);
  for (std::size_t k = 0; k < count; ++k) {
    const Member& member = members[shape_.order[k]];
    if (k > 0) *to++ = ',';
    const std::size_t size = member.end - member.begin;
    std::memcpy(to, scratch_.data() + (member.begin - regionStart), size);
    to += size;
  }
  return true;
}

bool CompactTranscoder::number() {
  JsonLexer::Number token;
  if (!lexer_.number(token)) return false;
  const IntegerValue integer = integerValue(token);
  switch (integer.kind) {
    case IntegerValue::Kind::unsignedInteger:
      out_.put(token.start, static_cast<std::size_t>(token.integerEnd - token.start));
      return true;
    case IntegerValue::Kind::signedInteger:
      // "-0" is read as a signed zero, which is written without its sign.
      if (integer.magnitude == 0) {
        out_.put('0');
      } else {
        out_.put(token.start, static_cast<std::size_t>(token.integerEnd - token.start));
      }
      return true;
    case IntegerValue::Kind::notAnInteger:
      break;
  }
  double number = 0;
  if (!doubleValue(token, lexer_.position(), number)) return false;
  // The library's own shortest form, as the writer has it print floats.
  const std::string text = nlohmann::json(number).dump();
  out_.put(text.data(), text.size());
  return true;
}

}  // namespace wendrel
