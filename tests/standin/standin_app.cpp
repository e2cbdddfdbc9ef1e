/*
 * Runs the scripted side of each connection and keeps the results that tests read back. A platform
 * server, started last while the state is built, calls converse with a connection and its index.
 * That picks the conversation for the index, or a responder when there are none, reads up to a
 * line feed, journals the bytes, then replies, holds or returns. The journal is shared between the
 * serving threads and the test's thread, so one mutex guards it and one condition variable wakes
 * both kinds of waiter.
 */
#include "standin_app.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "standin_internal.h"

namespace wendrel::standin {

// The braces here and below fill readRequest, reply and hold by position, so reordering those
// fields would silently change each script.
Conversation Conversation::replyWith(std::string bytes) {
  return Conversation{true, {Piece{std::move(bytes), {}}}, false};
}
Conversation Conversation::replyInPieces(std::vector<Piece> pieces) {
  return Conversation{true, std::move(pieces), false};
}
Conversation Conversation::replyAfter(std::chrono::milliseconds pause, std::string bytes) {
  return Conversation{true, {Piece{std::move(bytes), pause}}, false};
}
Conversation Conversation::closeAfterReading() { return Conversation{true, {}, false}; }
Conversation Conversation::closeAtOnce() { return Conversation{false, {}, false}; }
Conversation Conversation::holdAfterReading() { return Conversation{true, {}, true}; }
Conversation Conversation::holdWithoutReading() { return Conversation{false, {}, true}; }

// Null sends converse to the responder. The empty check must come first, since size() - 1 would
// wrap around. With two conversations, connection 5 gets min(5, 1), the second one.
const Conversation* Script::forConnection(std::size_t index) const {
  if (conversations.empty()) return nullptr;
  return &conversations[std::min(index, conversations.size() - 1)];
}

// An empty text still creates an entry, so a connection that was not read from satisfies waitFor
// too.
void Journal::record(std::size_t connection, std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[connection] = std::move(bytes);
  }
  changed_.notify_all();
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> result;
  for (const auto& entry : entries_) result.push_back(entry.second);
  return result;
}

std::vector<std::string> Journal::waitFor(std::size_t count, std::chrono::milliseconds limit) const {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
  }
  // The lock is released by now because entries() takes the same mutex, which is not recursive.
  // Entries added in between are returned as well.
  return entries();
}

void Journal::recordClientClose() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clientCloses_;
  }
  changed_.notify_all();
}

std::size_t Journal::clientCloses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientCloses_;
}

std::size_t Journal::waitForClientCloses(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return clientCloses_ >= count; });
  return clientCloses_;
}

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  return "Wendrel.Agent.standin-" + std::to_string(processId()) + "-" + std::to_string(++counter);
}

std::string endpointFor(const std::string& name) { return "\\\\.\\pipe\\" + name; }

namespace {

// Waits for time, or until the stand-in stops for kUntilStop; false when the
// conversation is over. Once the request is read the client is watched: a
// client that gave up must be seen doing so, as a real app would notice.
bool wait(Connection& connection, bool watchClient, std::chrono::milliseconds time, Journal& journal) {
  if (!watchClient) {
    if (time != kUntilStop) return connection.pause(time);
    connection.holdUntilStop();
    return false;
  }
  // No pause means no look at the client: one already gone shows up only as a failed write, which
  // is not counted as a close.
  if (time.count() <= 0) return true;
  switch (connection.watchClient(time)) {
    case Watch::timeUp:
      return true;
    case Watch::clientClosed:
      journal.recordClientClose();
      return false;
    case Watch::stopped:
      break;
  }
  return false;
}

}  // namespace

void converse(Connection& connection, const Script& script, Journal& journal, std::size_t index) {
  const Conversation* conversation = script.forConnection(index);
  std::string received;
  if (conversation == nullptr || conversation->readRequest) {
    char buffer[4096];
    for (;;) {
      const std::size_t count = connection.read(buffer, sizeof buffer);
      if (count == 0) break;
      received.append(buffer, count);
      // Searching the new chunk is enough, as earlier ones had no line feed. Bytes after it stay
      // in received: "a\nb" is journaled whole, while a responder gets "a".
      if (std::memchr(buffer, '\n', count) != nullptr) break;
    }
  }
  // Recorded before any reply, so a test that has its answer finds the request already here.
  journal.record(index, received);

  if (conversation == nullptr) {
    const auto end = received.find('\n');
    // A connection that ended in mid-line is journaled but gets no answer.
    if (end == std::string::npos) return;
    if (script.responder) {
      connection.write(script.responder(received.substr(0, end)));
      return;
    }
    // Remembers the close, so that a responder that keeps calling watch gets the same result at
    // once and the close is counted once.
    bool clientGone = false;
    const WatchClient watch = [&](std::chrono::milliseconds time) {
      if (clientGone) return Watch::clientClosed;
      if (time.count() <= 0) return Watch::timeUp;
      const Watch how = connection.watchClient(time);
      if (how == Watch::clientClosed) {
        clientGone = true;
        journal.recordClientClose();
      }
      return how;
    };
    const std::string reply = script.patient(received.substr(0, end), watch);
    if (!clientGone) connection.write(reply);
    return;
  }
  // Watching reads and drops bytes, so it is allowed only once the request has been taken.
  const bool watchClient = conversation->readRequest;
  for (const Piece& piece : conversation->reply) {
    // A wait that ends early sends nothing more, and a failed write also skips the hold.
    if (!wait(connection, watchClient, piece.pause, journal) || !connection.write(piece.bytes)) return;
  }
  if (conversation->hold) wait(connection, watchClient, kUntilStop, journal);
}

// The server keeps references to script and journal, so this object must stay at one address while
// it runs.
struct StandinApp::Impl {
  Script script;
  Journal journal;
  std::string endpoint;
  // Last, so that it stops before the script and journal it uses go away.
  std::unique_ptr<Server> server;

  Impl(Script s, const Options& options) : script(std::move(s)) {
    const std::string name = options.name.empty() ? uniqueName() : options.name;
    endpoint = endpointFor(name);
    // Connections may be served before this returns, so everything they use is set up by now.
    server = startServer(name, options, script, journal);
  }
};

// A list of one serves every connection, since later indexes fall back to its last element.
StandinApp::StandinApp(Conversation every, Options options)
    : StandinApp(std::vector<Conversation>{std::move(every)}, options) {}

StandinApp::StandinApp(std::vector<Conversation> conversations, Options options)
    : impl_(std::make_unique<Impl>(Script{std::move(conversations), {}, {}}, options)) {}

StandinApp::StandinApp(Responder responder, Options options)
    : impl_(std::make_unique<Impl>(Script{{}, std::move(responder), {}}, options)) {}

StandinApp::StandinApp(PatientResponder responder, Options options)
    : impl_(std::make_unique<Impl>(Script{{}, {}, std::move(responder)}, options)) {}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
StandinApp::~StandinApp() = default;

const std::string& StandinApp::endpoint() const { return impl_->endpoint; }

std::vector<std::string> StandinApp::requests() const { return impl_->journal.entries(); }

std::vector<std::string> StandinApp::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->journal.waitFor(count, limit);
}

std::size_t StandinApp::clientCloses() const { return impl_->journal.clientCloses(); }

std::size_t StandinApp::waitForClientCloses(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->journal.waitForClientCloses(count, limit);
}

}  // namespace wendrel::standin
