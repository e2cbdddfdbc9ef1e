#pragma once

// The large texts the program meets, built the same way by every JSON
// benchmark: each is reserved at its final size up front, so that building it
// leaves no freed block behind to warm a fresh process's heap.

#include <cstddef>
#include <string>

namespace wendrel::bench {

constexpr std::size_t kFrameSize = 4 * 1024 * 1024;
constexpr std::size_t kReplySize = 8 * 1024 * 1024;

// A 4 MiB tools/call frame whose bulk is one long ASCII string.
inline std::string longStringFrame() {
  const std::string head = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wendrel_message_send",)"
                           R"("arguments":{"peerId":"peer-1","requestId":"r-1","text":")";
  const std::string tail = "\"}}}";
  std::string frame;
  frame.reserve(kFrameSize);
  frame += head;
  const std::string words = "lorem ipsum dolor sit amet ";
  while (frame.size() + words.size() + tail.size() <= kFrameSize) frame += words;
  frame.append(kFrameSize - tail.size() - frame.size(), 'x');
  frame += tail;
  return frame;
}

// A 4 MiB array of small objects.
inline std::string smallObjects() {
  std::string doc;
  doc.reserve(kFrameSize);
  doc += '[';
  for (int i = 0; doc.size() < kFrameSize - 200; ++i) {
    if (i) doc += ',';
    doc += R"({"id":)" + std::to_string(i) + R"(,"peerId":"peer-)" + std::to_string(i % 97) +
           R"(","state":"online","trust":{"verified":true,"level":3},"tags":["a","b"]})";
  }
  doc += ']';
  return doc;
}

// An 8 MiB app reply listing messages: many objects of short strings,
// integers, a float, literals and a nested array, with some escapes and
// non-ASCII text, as a history search returns them.
inline std::string objectHeavyReply() {
  std::string doc;
  doc.reserve(kReplySize);
  doc += R"({"result":{"messages":[)";
  const std::string tail = R"(],"nextCursor":null},"version":1})";
  const char* texts[] = {
      "See you at 7, bring the charger",
      "Caf\u00e9 au lait \u2615 on the terrace?",
      "Line one\nline two with a \"quote\"",
      "ok",
      "The build passed; shipping the installer to the team drive now.",
  };
  for (int i = 0;; ++i) {
    std::string text = texts[i % 5];
    std::string escaped;
    for (char c : text) {
      if (c == '\n') {
        escaped += "\\n";
      } else if (c == '"') {
        escaped += "\\\"";
      } else {
        escaped += c;
      }
    }
    const std::string n = std::to_string(i);
    std::string item = R"({"attachments":[)";
    if (i % 3 == 0) item += R"({"name":"photo-)" + n + R"(.jpg","size":)" + std::to_string(100000 + i * 37) + "}";
    item += R"(],"direction":")" + std::string(i % 2 ? "in" : "out") + R"(","id":"m-)" + n + R"(","peerId":"peer-)" +
            std::to_string(i % 97) + R"(","progress":)" + std::to_string(i % 100) +
            ".5,\"read\":" + (i % 4 ? "true" : "false") + R"(,"sentAt":)" + std::to_string(1718000000000 + i * 1013) +
            R"(,"state":"delivered","text":")" + escaped + "\"}";
    if (doc.size() + item.size() + 1 + tail.size() > kReplySize) break;
    if (i) doc += ',';
    doc += item;
  }
  doc += tail;
  return doc;
}

inline const std::string& input(int which) {
  static const std::string frame = longStringFrame();
  static const std::string objects = smallObjects();
  static const std::string reply = objectHeavyReply();
  return which == 0 ? frame : which == 1 ? objects : reply;
}

}  // namespace wendrel::bench
