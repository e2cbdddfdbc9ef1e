#include "mcp/stdio_framing.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "mcp/frame_id_scan.h"

namespace wendrel {

bool readFrame(std::istream& in, std::string& frame, std::size_t limit) {
  frame.clear();
  bool overflow = false;
  bool pending = false;
  // Only a line that overflows is scanned for its id, from the moment it does.
  std::optional<FrameIdScan> scan;
  // getline on a char array scans the stream buffer for the LF in bulk instead
  // of taking a byte per call; gcount keeps NUL bytes intact.
  char chunk[64 * 1024];
  for (;;) {
    in.getline(chunk, sizeof chunk, '\n');
    const std::streamsize extracted = in.gcount();
    const bool ended = in.eof() || in.bad();
    const bool full = !ended && in.fail();  // the chunk filled up before any LF
    const bool foundLf = !ended && !full;
    const std::size_t stored = static_cast<std::size_t>(foundLf ? extracted - 1 : extracted);
    if (stored > 0) pending = true;
    if (!overflow && frame.size() + stored <= limit) {
      // Powers of two up to the limit itself: a frame at the limit fits in
      // limit bytes instead of twice that.
      if (frame.size() + stored > frame.capacity()) {
        frame.reserve(std::min(limit, std::bit_ceil(frame.size() + stored)));
      }
      frame.append(chunk, stored);
    } else {
      // Bytes past the limit are dropped so the buffer never outgrows it.
      if (!overflow) {
        overflow = true;
        scan.emplace();
        scan->feed(frame);
      }
      scan->feed(std::string_view(chunk, stored));
    }
    if (foundLf) break;
    if (ended) {
      in.clear(in.rdstate() & ~std::ios::failbit);
      if (!overflow && !pending) return false;
      break;
    }
    in.clear();
  }
  if (overflow) {
    frame.clear();
    throw FrameTooLong(scan->id());
  }
  return true;
}

void writeLine(std::ostream& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.put('\n');
}

}  // namespace wendrel
