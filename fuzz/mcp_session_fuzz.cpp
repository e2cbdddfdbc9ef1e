// The MCP session over an arbitrary byte stream, with no app behind the
// endpoint or with a stand-in app that answers every tool, whose status offers
// a different set of tools each time it is asked, and which can hold any
// answer back until the input lets it go.
//
// The input: its first byte picks the endpoint (bit 0: the stand-in), the
// road (bit 1: handleFrame frame by frame, else run() on a thread of its own,
// fed frame by frame), whether the stand-in starts out holding its answers
// (bit 2) and whether every cancellation is followed by a ping of the
// harness's own, as the s step below sends (bit 3). The rest is lines. A line
// that starts with '!' is for this harness and never reaches the session;
// each letter after the '!' is a step:
//   s  send a ping of the harness's own and wait for its reply, so that every
//      frame sent before it has been read
//   h  the stand-in holds each answer that arrives from now on; g  it answers
//      at once again
//   r  release the oldest held answer; n  the newest (either waits briefly
//      for one to arrive when none is held); a  release them all
//   w  wait briefly for every tools/call and tools/list sent so far to reach
//      the stand-in (some never do: a call the catalog refuses, a call
//      waiting for a turn)
// Every other line is a frame.
//
// The session must never crash; what its lines must be, given what the
// harness knows of when each frame was read, is in session_replies.h.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "json/strict_reader.h"
#include "mcp/mcp_session.h"
#include "mcp/stdio_framing.h"
#include "session_pipes.h"
#include "session_replies.h"
#include "standin_app.h"

namespace {

using wendrel::json;
using wendrel::session_replies::check;
using wendrel::session_replies::Expected;
using wendrel::session_replies::expectFor;
using wendrel::session_replies::fail;
using wendrel::session_replies::kNever;
using wendrel::session_replies::Sent;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The ids of the harness's own pings; an input that uses one is skipped.
const std::string kSyncPrefix = "!sync:";

// A wait that ends in time unless something is wrong.
constexpr milliseconds kHang{10000};
// A wait for the stand-in that may rightly find nothing; an input gets a few.
constexpr milliseconds kBriefWait{30};
constexpr milliseconds kBriefWaitBudget{60};
// A ping unanswered for this long may be behind a full queue of calls that
// the held answers keep waiting.
constexpr milliseconds kPingPatience{100};
// How many frames answered at once may pass without a ping of the harness's
// own after them; see SideBySide::frame.
constexpr unsigned kSyncEvery = 64;

// turn counts the status requests answered so far.
std::string answer(const std::string& request, std::size_t& turn) {
  try {
    const json message = wendrel::parseStrictJson(request);
    if (message.at("method") == "wendrel_status") {
      // Every catalog tool, every other one, or none, in turn.
      static const std::vector<std::string> statuses = [] {
        std::vector<std::string> texts;
        for (unsigned share = 0; share < 3; ++share) {
          json names = json::array();
          std::size_t index = 0;
          for (const json& tool : wendrel::loadToolCatalog()) {
            if (share == 0 || (share == 1 && index % 2 == 0)) names.push_back(tool["name"]);
            ++index;
          }
          texts.push_back(json{{"version", 1}, {"result", {{"capabilities", names}}}}.dump() + "\n");
        }
        return texts;
      }();
      return statuses[turn++ % 3];
    }
    return json{{"version", 1}, {"result", {{"echo", message.at("arguments")}}}}.dump() + "\n";
  } catch (const std::exception&) {
    return "not json\n";
  }
}

// The stand-in, answering at once or holding each answer until released. One
// per input: it keeps a record of every request, and memory that outlives an
// input makes libFuzzer run that input again to look for a leak.
class HeldApp {
 public:
  explicit HeldApp(bool holding)
      : holding_(holding), app_([this](const std::string& request) { return respond(request); }) {}
  // Nothing may stay held while the stand-in joins its threads.
  ~HeldApp() {
    hold(false);
    releaseAll();
  }

  const std::string& endpoint() const { return app_.endpoint(); }

  void hold(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = on;
  }
  std::size_t arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  std::size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }

  // False when nothing was held.
  bool release(bool newest) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_.empty()) return false;
      if (newest) {
        *held_.back() = true;
        held_.pop_back();
      } else {
        *held_.front() = true;
        held_.pop_front();
      }
    }
    changed_.notify_all();
    return true;
  }
  void releaseAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& released : held_) *released = true;
      held_.clear();
    }
    changed_.notify_all();
  }

  void waitForArrivals(std::size_t count, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, until, [&] { return arrivals_ >= count; });
  }
  void waitForHeld(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, until, [&] { return !held_.empty(); });
  }

 private:
  std::string respond(const std::string& request) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++arrivals_;
      if (holding_) {
        auto released = std::make_shared<bool>(false);
        held_.push_back(released);
        changed_.notify_all();
        changed_.wait(lock, [&] { return *released; });
      } else {
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return answer(request, statusTurn_);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::deque<std::shared_ptr<bool>> held_;  // oldest first
  std::size_t arrivals_ = 0;
  std::size_t statusTurn_ = 0;
  // Last, so that it stops before the state its threads use goes.
  wendrel::standin::StandinApp app_;
};

// Standard output: every byte kept, and a wait for a given line.
class Transcript : public std::streambuf {
 public:
  std::size_t lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_.size();
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // The index of the first line from index from on that equals line, or
  // kNever if none has come by until.
  std::size_t waitForLine(const std::string& line, std::size_t from, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      for (; from < ends_.size(); ++from) {
        const std::size_t start = from == 0 ? 0 : ends_[from - 1] + 1;
        if (text_.compare(start, ends_[from] - start, line) == 0) return from;
      }
      if (changed_.wait_until(lock, until) == std::cv_status::timeout && from == ends_.size()) return kNever;
    }
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::size_t before = text_.size();
      text_.append(bytes, static_cast<std::size_t>(count));
      for (std::size_t at = text_.find('\n', before); at != std::string::npos; at = text_.find('\n', at + 1)) {
        ends_.push_back(at);
      }
    }
    changed_.notify_all();
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<std::size_t> ends_;  // where each LF is
};

bool isSyncId(const json& id) {
  return id.is_string() && id.get_ref<const std::string&>().compare(0, kSyncPrefix.size(), kSyncPrefix) == 0;
}

// A line of the input: a frame, or the letters of a harness line.
struct Step {
  std::string text;
  bool steps = false;
  bool lineFeed = true;  // false only for a last frame that the input ends without one
  Expected expected;     // for a frame
};

std::vector<Step> stepsOf(const std::string& input) {
  std::vector<Step> steps;
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t lf = input.find('\n', start);
    const std::size_t end = lf == std::string::npos ? input.size() : lf;
    Step step{input.substr(start, end - start), false, lf != std::string::npos, Expected{}};
    if (!step.text.empty() && step.text[0] == '!') {
      step.steps = true;
      step.text.erase(0, 1);
    } else {
      step.expected = step.text.size() > wendrel::kFrameLimit ? Expected{} : expectFor(step.text);
    }
    steps.push_back(std::move(step));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return steps;
}

// run() on a thread of its own, fed step by step.
class SideBySide {
 public:
  SideBySide(const wendrel::ToolCatalog& catalog, const std::string& endpoint, HeldApp* app)
      : app_(app), session_([this, &catalog, &endpoint] {
          // The watch would look at the app whenever a frame is slow to come,
          // which makes lines no input can predict; an hour never passes here.
          wendrel::McpSession(catalog, endpoint, wendrel::WatchTimes{std::chrono::hours(1)}).run(in_, out_);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
          }
          endedChanged_.notify_all();
        }) {}

  ~SideBySide() {
    if (session_.joinable()) session_.join();
  }

  // A frame of the input. After every kSyncEvery of those answered at once a
  // ping of the harness's own follows, which keeps narrow where each of their
  // replies may be.
  void frame(const Step& step, bool syncCancellations) {
    send(step.text, step.lineFeed, step.expected);
    if (!step.lineFeed) return;
    if ((syncCancellations && step.expected.cancels) || (!step.expected.app && ++sinceSync_ >= kSyncEvery)) sync();
  }

  void step(char letter) {
    switch (letter) {
      case 's':
        sync();
        break;
      case 'h':
      case 'g':
        if (app_ != nullptr) app_->hold(letter == 'h');
        break;
      case 'r':
      case 'n':
        if (app_ != nullptr && !app_->release(letter == 'n')) {
          if (mayArrive()) app_->waitForHeld(briefly());
          app_->release(letter == 'n');
        }
        break;
      case 'a':
        if (app_ != nullptr) app_->releaseAll();
        break;
      case 'w':
        if (app_ != nullptr && mayArrive()) app_->waitForArrivals(appRequests_, briefly());
        break;
      default:
        break;
    }
  }

  // Ends the input, lets every held answer go and waits for the session.
  std::vector<Sent> finish() {
    if (app_ != nullptr) app_->hold(false);
    input_.close();
    if (app_ != nullptr) app_->releaseAll();
    const Clock::time_point until = Clock::now() + kHang;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!endedChanged_.wait_until(lock, until, [this] { return ended_; })) {
        fail("the session did not end after its input", transcript_.text());
      }
    }
    session_.join();
    return std::move(sent_);
  }

  std::string output() const { return transcript_.text(); }

 private:
  void send(const std::string& frame, bool lineFeed, const Expected& expected) {
    sent_.push_back(Sent{expected, transcript_.lines(), kNever});
    if (expected.app) ++appRequests_;
    input_.feed(lineFeed ? frame + "\n" : frame);
  }

  void sync() {
    sinceSync_ = 0;
    const std::string id = kSyncPrefix + std::to_string(syncs_++);
    Expected expected;
    expected.id = id;
    const std::size_t from = transcript_.lines();
    send(R"({"jsonrpc":"2.0","id":")" + id + R"(","method":"ping"})", true, expected);
    const std::string reply = R"({"id":")" + id + R"(","jsonrpc":"2.0","result":{}})";
    const Clock::time_point start = Clock::now();
    std::size_t line = transcript_.waitForLine(reply, from, start + kPingPatience);
    if (line == kNever && app_ != nullptr && app_->held() > 0) {
      // The session reads no further while its queue of calls is full.
      app_->hold(false);
      app_->releaseAll();
    }
    if (line == kNever) line = transcript_.waitForLine(reply, from, start + kHang);
    if (line == kNever) fail("no reply to a ping", transcript_.text());
    sent_.back().readBy = line + 1;
  }

  // Whether a request sent may still reach the stand-in.
  bool mayArrive() const { return app_->arrivals() < appRequests_; }

  Clock::time_point briefly() {
    const Clock::time_point now = Clock::now();
    const milliseconds wait = std::min(kBriefWait, budget_);
    budget_ -= wait;
    return now + wait;
  }

  HeldApp* app_;
  wendrel::testing::BlockingInput input_;
  std::istream in_{&input_};
  Transcript transcript_;
  std::ostream out_{&transcript_};
  std::vector<Sent> sent_;
  std::size_t appRequests_ = 0;
  unsigned syncs_ = 0;
  unsigned sinceSync_ = 0;
  milliseconds budget_ = kBriefWaitBudget;
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
  // Last, so that everything it uses is there before it starts.
  std::thread session_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wendrel::ToolCatalog catalog = wendrel::loadToolCatalog();
  static const std::string missing = "\\\\.\\pipe\\Wendrel.Agent.fuzz-nobody-serves-this";
  if (size == 0) return 0;
  const bool standin = (data[0] & 1) != 0;
  const bool frameByFrame = (data[0] & 2) != 0;
  const bool holdFirst = (data[0] & 4) != 0;
  const bool syncCancellations = (data[0] & 8) != 0;
  std::optional<HeldApp> app;
  if (standin) app.emplace(holdFirst && !frameByFrame);
  const std::string& endpoint = standin ? app->endpoint() : missing;
  const std::vector<Step> steps = stepsOf(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  for (const Step& step : steps) {
    if (step.steps) continue;
    const Expected& expected = step.expected;
    if (isSyncId(expected.id) || (expected.cancels && isSyncId(expected.cancelled))) return 0;
  }

  if (frameByFrame) {
    Transcript transcript;
    std::ostream out(&transcript);
    wendrel::McpSession session(catalog, endpoint, wendrel::WatchTimes{std::chrono::hours(1)});
    std::vector<Sent> sent;
    for (const Step& step : steps) {
      if (step.steps) continue;
      // Only the reading of run() stops at the frame limit.
      Sent frame{step.text.size() > wendrel::kFrameLimit ? expectFor(step.text) : step.expected, transcript.lines(),
                 kNever};
      // Answered inline, every request is answered at once.
      frame.expected.app = false;
      session.handleFrame(step.text).write(out);
      frame.readBy = transcript.lines();
      sent.push_back(std::move(frame));
    }
    check(sent, transcript.text());
    return 0;
  }

  SideBySide run(catalog, endpoint, standin ? &*app : nullptr);
  for (const Step& step : steps) {
    if (!step.steps) {
      run.frame(step, syncCancellations);
      continue;
    }
    for (char letter : step.text) run.step(letter);
  }
  const std::vector<Sent> sent = run.finish();
  check(sent, run.output());
  return 0;
}
