#pragma once

// What mcp_session_fuzz demands of the lines the session wrote, given the
// frames it was sent and what the harness knows of when each was read.
//
// The session must write only complete lines, each the library's compact
// text of the JSON value it holds. Every line must be the reply to a distinct
// request with its id (for a subscription, the acknowledgement that stands
// for the reply), or a tool-list notification; every request gets one,
// except one that talks to the app and is cancelled afterwards. What the harness knows of time bounds where a line may
// be:
// - not before its request was sent;
// - for a request answered at once (anything but tools/call and tools/list),
//   before the reply to any later ping of the harness: such a request is
//   answered before the next frame is read;
// - for a request cancelled by a later notifications/cancelled, before the
//   reply to a ping sent after the cancellation: once the session has read a
//   cancellation, no line may come for the request it names.
// With handleFrame every frame's reply is due before the next frame, so the
// same bounds hold every reply to its place in order.
// A tool-list notification may only come right before the reply to a status
// call, to a client that can be told: the handshake client once it is ready,
// or a subscription whose last acknowledgement asked for tool-list changes
// and whose cancellation the session cannot have read yet.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "json/strict_reader.h"

namespace wendrel::session_replies {

inline const char* const kSubscriptionKey = "io.modelcontextprotocol/subscriptionId";
inline constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

inline bool sameId(const json& a, const json& b) { return a.type() == b.type() && a == b; }

// Equal for ids that sameId finds the same.
inline std::string idKey(const json& id) { return std::to_string(static_cast<int>(id.type())) + id.dump(); }

// What a frame must get.
struct Expected {
  int replies = 1;      // 0 for a well-formed notification
  json id;              // the id the reply carries
  bool app = false;     // a tools/call or tools/list: it may talk to the app
  bool listen = false;  // answered by an acknowledgement when it succeeds
  bool statusCall = false;
  bool handshakeDone = false;  // a notifications/initialized notification
  bool cancels = false;        // a notifications/cancelled notification
  json cancelled;              // the requestId it names
};

inline Expected expectFor(const std::string& frame) {
  Expected expected;
  try {
    const json message = wendrel::parseStrictJson(frame);
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0" || !message.contains("method") ||
        !message["method"].is_string()) {
      return expected;
    }
    const auto id = message.find("id");
    if (id != message.end() && !id->is_string() && !id->is_number()) return expected;
    const std::string& method = message["method"].get_ref<const std::string&>();
    const auto params = message.find("params");
    const bool modern = params != message.end() && params->is_object() && params->contains("_meta") &&
                        (*params)["_meta"].is_object() &&
                        (*params)["_meta"].contains("io.modelcontextprotocol/protocolVersion");
    if (id == message.end()) {
      expected.replies = 0;
      expected.handshakeDone = method == "notifications/initialized" && !modern;
      if (method == "notifications/cancelled" && params != message.end() && params->is_object() &&
          params->contains("requestId")) {
        expected.cancels = true;
        expected.cancelled = (*params)["requestId"];
      }
      return expected;
    }
    expected.id = *id;
    expected.app = method == "tools/call" || method == "tools/list";
    expected.listen = method == "subscriptions/listen";
    expected.statusCall = method == "tools/call" && params != message.end() && params->is_object() &&
                          params->value("name", json()) == "wendrel_status";
  } catch (const std::exception&) {
  }
  return expected;
}

// A frame as sent, and what the harness knows of when it was read.
struct Sent {
  Expected expected;
  std::size_t linesBefore = 0;  // lines complete when it was sent
  std::size_t readBy = kNever;  // lines complete once it had surely been read
};

[[noreturn]] inline void fail(const std::string& why, const std::string& output) {
  std::fprintf(stderr, "mcp_session_fuzz: %s\n--- output, each line cut at 160 bytes ---\n", why.c_str());
  std::size_t index = 0;
  for (std::size_t start = 0; start < output.size(); ++index) {
    const std::size_t lf = std::min(output.find('\n', start), output.size());
    std::fprintf(stderr, "%3zu %.*s\n", index, static_cast<int>(std::min<std::size_t>(lf - start, 160)),
                 output.data() + start);
    start = lf + 1;
  }
  std::fprintf(stderr, "--- end ---\n");
  std::abort();
}

// Bipartite matching of lines to requests (Kuhn's augmenting paths, each
// search taking a free partner first: replies mostly come near their place).
class Matching {
 public:
  Matching(std::size_t lines, std::size_t frames) : byLine_(lines), byFrame_(frames) {}
  void allow(std::size_t line, std::size_t frame) {
    byLine_[line].push_back(frame);
    byFrame_[frame].push_back(line);
  }
  // A line that cannot have a request of its own while the lines before it
  // have theirs, or kNever.
  std::size_t lineLeftOver(const std::vector<std::size_t>& lines) { return leftOver(lines, byLine_, byFrame_.size()); }
  // The same for frames and their lines.
  std::size_t frameLeftOver(const std::vector<std::size_t>& frames) {
    return leftOver(frames, byFrame_, byLine_.size());
  }

 private:
  using Edges = std::vector<std::vector<std::size_t>>;

  static std::size_t leftOver(const std::vector<std::size_t>& sides, const Edges& edges, std::size_t others) {
    std::vector<std::size_t> owner(others, kNever);
    std::vector<unsigned> seen(others, 0);
    unsigned search = 0;
    for (std::size_t from : sides) {
      if (!augment(from, edges, owner, seen, ++search)) return from;
    }
    return kNever;
  }

  static bool augment(std::size_t from, const Edges& edges, std::vector<std::size_t>& owner,
                      std::vector<unsigned>& seen, unsigned search) {
    for (std::size_t to : edges[from]) {
      if (owner[to] == kNever) {
        owner[to] = from;
        return true;
      }
    }
    for (std::size_t to : edges[from]) {
      if (seen[to] == search) continue;
      seen[to] = search;
      if (augment(owner[to], edges, owner, seen, search)) {
        owner[to] = from;
        return true;
      }
    }
    return false;
  }

  Edges byLine_;
  Edges byFrame_;
};

// Aborts, with the output on standard error, unless output is what the frames
// in sent allow.
inline void check(const std::vector<Sent>& sent, const std::string& output) {
  if (!output.empty() && output.back() != '\n') fail("a line without its LF", output);

  // readBy spread back over the frames before each known point.
  std::vector<std::size_t> readBy(sent.size(), kNever);
  for (std::size_t i = sent.size(); i-- > 0;) {
    readBy[i] = std::min(sent[i].readBy, i + 1 < sent.size() ? readBy[i + 1] : kNever);
  }
  // The requests and the cancellations by id; a request answered at once
  // apart, as both ends of its time rise with its place.
  struct ById {
    std::vector<std::size_t> atOnce;
    std::vector<std::size_t> app;
    std::vector<std::size_t> cancels;
  };
  std::map<std::string, ById> byId;
  for (std::size_t r = 0; r < sent.size(); ++r) {
    const Expected& frame = sent[r].expected;
    if (frame.cancels) byId[idKey(frame.cancelled)].cancels.push_back(r);
    if (frame.replies == 0) continue;
    ById& same = byId[idKey(frame.id)];
    (frame.app ? same.app : same.atOnce).push_back(r);
  }
  // Where each request's line must have come by, and whether it must come.
  std::vector<std::size_t> due(sent.size(), kNever);
  std::vector<std::size_t> required;
  for (const auto& [key, same] : byId) {
    for (std::size_t r : same.atOnce) {
      due[r] = readBy[r];
      required.push_back(r);
    }
    for (std::size_t r : same.app) {
      bool cancelled = false;
      for (std::size_t c : same.cancels) {
        if (c < r) continue;
        cancelled = true;
        due[r] = std::min(due[r], readBy[c]);
      }
      if (!cancelled) required.push_back(r);
    }
  }

  struct Line {
    json id;
    bool notice = false;
    bool acknowledgement = false;
    bool afterNotice = false;
    bool toolChanges = false;  // an acknowledgement that asked for tool-list changes
  };
  std::vector<Line> lines;
  bool noticePending = false;
  std::size_t start = 0;
  for (std::size_t lf; (lf = output.find('\n', start)) != std::string::npos; start = lf + 1) {
    const std::string text = output.substr(start, lf - start);
    const std::size_t index = lines.size();
    json reply;
    try {
      reply = json::parse(text);
    } catch (const std::exception&) {
      fail("line " + std::to_string(index) + " is not JSON", output);
    }
    // Each line is byte for byte the library's compact text of what it holds.
    if (reply.dump() != text) fail("line " + std::to_string(index) + " is not compact text", output);
    if (!reply.is_object() || reply.value("jsonrpc", json()) != "2.0") {
      fail("line " + std::to_string(index) + " is no JSON-RPC message", output);
    }
    const json method = reply.value("method", json());
    if (method == "notifications/tools/list_changed") {
      if (!reply.contains("params")) {
        if (std::none_of(sent.begin(), sent.end(), [&](const Sent& frame) {
              return frame.expected.handshakeDone && frame.linesBefore <= index;
            })) {
          fail("a tool-list notification before the handshake ended", output);
        }
      } else {
        const json& params = reply["params"];
        if (!params.is_object() || params.size() != 1 || !params.contains("_meta") || !params["_meta"].is_object() ||
            params["_meta"].size() != 1 || !params["_meta"].contains(kSubscriptionKey)) {
          fail("a malformed tool-list notification", output);
        }
        const json& id = params["_meta"][kSubscriptionKey];
        // The subscription's last acknowledgement must have asked for it...
        std::size_t opened = kNever;
        for (std::size_t j = index; j-- > 0;) {
          if (lines[j].acknowledgement && sameId(lines[j].id, id)) {
            opened = j;
            break;
          }
        }
        if (opened == kNever || !lines[opened].toolChanges) fail("a notification to no subscription", output);
        // ...and no cancellation of it may have been read already: one sent
        // after the last listen that can have had that acknowledgement.
        const ById& same = byId[idKey(id)];
        std::size_t listen = kNever;
        for (std::size_t r : same.atOnce) {
          if (sent[r].expected.listen && sent[r].linesBefore <= opened) listen = r;
        }
        for (std::size_t c : same.cancels) {
          if (listen != kNever && c > listen && readBy[c] <= index) {
            fail("a notification to a cancelled subscription", output);
          }
        }
      }
      noticePending = true;
      Line line;
      line.notice = true;
      lines.push_back(std::move(line));
      continue;
    }
    Line line;
    line.afterNotice = noticePending;
    noticePending = false;
    if (reply.contains("id")) {
      line.id = reply["id"];
    } else {
      const json& params = reply.value("params", json::object());
      if (method != "notifications/subscriptions/acknowledged" || line.afterNotice || !params.is_object() ||
          !params.value("_meta", json::object()).is_object() || !params["_meta"].contains(kSubscriptionKey)) {
        fail("line " + std::to_string(index) + " is neither a reply nor an acknowledgement", output);
      }
      line.acknowledgement = true;
      line.id = params["_meta"][kSubscriptionKey];
      const json& agreed = params.value("notifications", json::object());
      line.toolChanges = agreed.is_object() && agreed.value("toolsListChanged", false) == true;
    }
    lines.push_back(std::move(line));
  }
  if (noticePending) fail("a tool-list notification with no reply after it", output);

  Matching matching(lines.size(), sent.size());
  std::vector<std::size_t> replies;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const Line& line = lines[j];
    if (line.notice) continue;
    replies.push_back(j);
    const auto same = byId.find(idKey(line.id));
    if (same == byId.end()) continue;
    const auto allow = [&](std::size_t r) {
      const Sent& frame = sent[r];
      if (j < frame.linesBefore || j >= due[r]) return;
      if (line.acknowledgement && !frame.expected.listen) return;
      if (line.afterNotice && !frame.expected.statusCall) return;
      matching.allow(j, r);
    };
    // Only those sent before the line and due after it.
    const std::vector<std::size_t>& atOnce = same->second.atOnce;
    auto from = std::partition_point(atOnce.begin(), atOnce.end(), [&](std::size_t r) { return due[r] <= j; });
    for (; from != atOnce.end() && sent[*from].linesBefore <= j; ++from) allow(*from);
    for (std::size_t r : same->second.app) allow(r);
  }
  // Every reply a request of its own, and every request that must have one
  // its reply: a matching that covers each side exists, so one covers both.
  if (const std::size_t line = matching.lineLeftOver(replies); line != kNever) {
    fail("line " + std::to_string(line) + " answers no request, or not in its time", output);
  }
  if (const std::size_t frame = matching.frameLeftOver(required); frame != kNever) {
    fail("frame " + std::to_string(frame) + " (counting the harness's pings) got no reply", output);
  }
}

}  // namespace wendrel::session_replies
