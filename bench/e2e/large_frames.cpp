/*
 * Builds the large tools/call lines by repeating a text unit, each once on first use and then
 * kept, so the returned references stay valid.
 */
#include "e2e/large_frames.h"

namespace e2e {
namespace {

std::string messageSendFrame(std::size_t frameBytes, const std::string& unit) {
  const std::string head = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wendrel_message_send",)"
                           R"("arguments":{"peerId":"peer-1","requestId":"r-big","text":")";
  const std::string tail = "\"}}}";
  std::string frame = head;
  // Unsigned, so frameBytes must cover head and tail or this wraps.
  const std::size_t bulk = frameBytes - head.size() - tail.size();
  frame.reserve(frameBytes + 1);
  // Adds whole units only, so no multi-byte character is cut and the frame may fall slightly
  // short.
  for (std::size_t i = 0; i + unit.size() <= bulk; i += unit.size()) frame += unit;
  frame += tail;
  frame += '\n';
  return frame;
}

}  // namespace

const std::string& oneMiBFrame() {
  static const std::string frame = messageSendFrame(1 << 20, "lorem ipsum ");
  return frame;
}

const std::string& fourMiBFrame() {
  static const std::string frame = messageSendFrame(4 << 20, "\xF0\x9F\x98\x80");
  return frame;
}

}  // namespace e2e
