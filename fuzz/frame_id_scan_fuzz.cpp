// FrameIdScan against the strict reader. The input is a line, then after an
// LF the sizes of the pieces it is fed in (a byte each; the rest of the line
// goes in one piece). Cut anyhow, and read by readFrame under a small limit,
// the line gives one id. When the line parses, that id is its top-level
// object's string or number "id", or none, never one from deeper down or
// from inside a string; when the line is the reader's own writing of that
// value, with the id's token short enough to keep, it is exactly that id.
// A line that does not parse may give none, a string or a number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "callback_parse.h"
#include "json/strict_reader.h"
#include "mcp/frame_id_scan.h"
#include "mcp/stdio_framing.h"

namespace {

using wendrel::FrameIdScan;
using wendrel::json;
using wendrel::testing::identical;

constexpr std::size_t kLimit = 64;

json idOf(std::string_view line) {
  FrameIdScan scan;
  scan.feed(line);
  return scan.id();
}

// A parsed line's id: its top-level object's "id" when a string or a number.
json idIn(const json& message) {
  if (!message.is_object()) return nullptr;
  const auto id = message.find("id");
  return id != message.end() && (id->is_string() || id->is_number()) ? *id : json();
}

std::optional<json> read(std::string_view text) {
  try {
    return wendrel::parseStrictJson(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view line = input.substr(0, lf);
  const std::string_view sizes = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  const json found = idOf(line);
  if (!found.is_null() && !found.is_string() && !found.is_number()) std::abort();

  FrameIdScan pieces;
  std::size_t at = 0;
  for (const char s : sizes) {
    const std::size_t piece = static_cast<unsigned char>(s);
    pieces.feed(line.substr(at, piece));
    at = std::min(line.size(), at + piece);
  }
  pieces.feed(line.substr(at));
  if (!identical(pieces.id(), found)) std::abort();

  std::istringstream in(std::string(line) + "\nnext\n");
  std::string frame;
  try {
    if (!wendrel::readFrame(in, frame, kLimit) || line.size() > kLimit || frame != line) std::abort();
  } catch (const wendrel::FrameTooLong& tooLong) {
    if (line.size() <= kLimit || !identical(tooLong.id(), found)) std::abort();
  }
  if (!wendrel::readFrame(in, frame, kLimit) || frame != "next") std::abort();

  const std::optional<json> parsed = read(line);
  if (!parsed) return 0;
  if (!found.is_null() && !identical(found, idIn(*parsed))) std::abort();
  // Written back, the name is spelled plainly and the token's size is known.
  // The id is the written text's own: a signed -0 is written 0, read unsigned.
  const std::string written = parsed->dump();
  const json expected = idIn(wendrel::parseStrictJson(written));
  const json rewritten = idOf(written);
  if (expected.dump().size() <= FrameIdScan::kCaptureLimit ? !identical(rewritten, expected) : !rewritten.is_null()) {
    std::abort();
  }
  return 0;
}
