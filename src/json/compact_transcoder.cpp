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
  if (!lexer_.take('"')) return Next::unsure;
  const bool read = lexer_.string(
      [&name](const char* first, const char* last) {
        name.append(first, last);
        return true;
      },
      [&name](std::uint32_t code, const char*, const char*) {
        appendUtf8(name, code);
        return true;
      });
  if (!read) return Next::unsure;
  lexer_.skipWhitespace();
  if (!lexer_.take(':')) return Next::unsure;
  lexer_.skipWhitespace();
  return Next::member;
}

bool CompactTranscoder::memberValue(std::string* out, std::string_view lookFor, bool* foundMember) {
  lookDepth_ = foundMember != nullptr ? 1 : -1;
  lookFor_ = lookFor;
  found_ = false;
  std::string& into = out != nullptr ? *out : unused_;
  // Inside the top-level object: one container deep.
  const bool read = value(into, 1);
  unused_.clear();
  if (foundMember != nullptr) *foundMember = found_;
  return read;
}

bool CompactTranscoder::closeDocument() {
  lexer_.skipWhitespace();
  return lexer_.atEnd();
}

bool CompactTranscoder::value(std::string& out, int depth) {
  if (lexer_.atEnd()) return false;
  switch (lexer_.peek()) {
    case '"':
      lexer_.take('"');
      return string(out);
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case 't':
      out += "true";
      return lexer_.literal("true");
    case 'f':
      out += "false";
      return lexer_.literal("false");
    case 'n':
      out += "null";
      return lexer_.literal("null");
    default:
      return number(out);
  }
}

bool CompactTranscoder::object(std::string& out, int depth) {
  if (tooDeepForContents(depth)) return false;
  lexer_.take('{');
  out += '{';
  lexer_.skipWhitespace();
  if (lexer_.take('}')) {
    out += '}';
    return true;
  }
  const std::size_t first = members_.size();
  const std::size_t namesBefore = names_.size();
  bool inOrder = true;
  for (;;) {
    Member member{};
    member.begin = out.size();
    if (!lexer_.take('"') || !memberName(out, member)) return false;
    if (members_.size() > first && !(nameOf(members_.back()) < nameOf(member))) inOrder = false;
    lexer_.skipWhitespace();
    if (!lexer_.take(':')) return false;
    lexer_.skipWhitespace();
    out += ':';
    // Pushed first: the value's own members go above it.
    members_.push_back(member);
    const std::size_t index = members_.size() - 1;
    if (!value(out, depth + 1)) return false;
    members_[index].end = out.size();
    lexer_.skipWhitespace();
    if (lexer_.take('}')) break;
    if (!lexer_.take(',')) return false;
    out += ',';
    lexer_.skipWhitespace();
  }
  // Out of order, or a name twice, which only sorting shows.
  if (!inOrder && !putInNameOrder(out, first)) return false;
  if (depth == lookDepth_) {
    for (std::size_t i = first; i < members_.size(); ++i) found_ = found_ || nameOf(members_[i]) == lookFor_;
  }
  members_.resize(first);
  names_.resize(namesBefore);
  out += '}';
  return true;
}

bool CompactTranscoder::array(std::string& out, int depth) {
  if (tooDeepForContents(depth)) return false;
  lexer_.take('[');
  out += '[';
  lexer_.skipWhitespace();
  if (!lexer_.take(']')) {
    for (;;) {
      if (!value(out, depth + 1)) return false;
      lexer_.skipWhitespace();
      if (lexer_.take(']')) break;
      if (!lexer_.take(',')) return false;
      out += ',';
      lexer_.skipWhitespace();
    }
  }
  out += ']';
  return true;
}

bool CompactTranscoder::string(std::string& out) {
  out += '"';
  const bool read = lexer_.string(
      [&out](const char* first, const char* last) {
        out.append(first, last);
        return true;
      },
      [&out](std::uint32_t code, const char*, const char*) {
        if (writerEscapes(code)) {
          char escape[6];
          out.append(escape, writeEscape(static_cast<unsigned char>(code), escape));
        } else {
          appendUtf8(out, code);
        }
        return true;
      });
  out += '"';
  return read;
}

// Writes the name as string does and keeps it unescaped for ordering: in the
// text itself while it holds no escape, in names_ from the first one on.
bool CompactTranscoder::memberName(std::string& out, Member& member) {
  const char* start = lexer_.position();
  bool escaped = false;
  out += '"';
  const bool read = lexer_.string(
      [&](const char* first, const char* last) {
        out.append(first, last);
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
        if (writerEscapes(code)) {
          char escape[6];
          out.append(escape, writeEscape(static_cast<unsigned char>(code), escape));
        } else {
          appendUtf8(out, code);
        }
        return true;
      });
  if (!read) return false;
  out += '"';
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

// Rewrites the members from first on, which fill out from the first one's
// start, in name order: the same bytes, moved.
bool CompactTranscoder::putInNameOrder(std::string& out, std::size_t first) {
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(begin, members_.end(),
            [this](const Member& a, const Member& b) { return nameOf(a) < nameOf(b); });
  for (auto m = begin; m + 1 < members_.end(); ++m) {
    if (nameOf(*m) == nameOf(*(m + 1))) return false;
  }
  std::size_t regionStart = out.size();
  for (auto m = begin; m < members_.end(); ++m) regionStart = std::min(regionStart, m->begin);
  scratch_.assign(out, regionStart, out.size() - regionStart);
  char* to = out.data() + regionStart;
  for (auto m = begin; m < members_.end(); ++m) {
    if (m != begin) *to++ = ',';
    const std::size_t size = m->end - m->begin;
    std::memcpy(to, scratch_.data() + (m->begin - regionStart), size);
    to += size;
  }
  return true;
}

bool CompactTranscoder::number(std::string& out) {
  JsonLexer::Number token;
  if (!lexer_.number(token)) return false;
  const IntegerValue integer = integerValue(token);
  switch (integer.kind) {
    case IntegerValue::Kind::unsignedInteger:
      out.append(token.start, token.integerEnd);
      return true;
    case IntegerValue::Kind::signedInteger:
      // "-0" is read as a signed zero, which is written without its sign.
      if (integer.magnitude == 0) {
        out += '0';
      } else {
        out.append(token.start, token.integerEnd);
      }
      return true;
    case IntegerValue::Kind::notAnInteger:
      break;
  }
  double number = 0;
  if (!doubleValue(token, lexer_.position(), number)) return false;
  // The library's own shortest form, as the writer has it print floats.
  out += nlohmann::json(number).dump();
  return true;
}

}  // namespace wendrel
