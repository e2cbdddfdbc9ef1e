#pragma once

#include <cstddef>
#include <cstdint>

namespace wendrel {

class ExchangeStop;

// The app's connections this process's exchanges are making or holding. An
// app may serve one connection at a time, or have fewer instances free than
// calls come at once: a call that finds no free instance while its siblings
// hold connections tries again rather than failing.

// One exchange's place in the count, from before it connects until its
// connection has closed.
class ConnectionTurn {
 public:
  ConnectionTurn() = default;
  ~ConnectionTurn();
  ConnectionTurn(const ConnectionTurn&) = delete;
  ConnectionTurn& operator=(const ConnectionTurn&) = delete;

  void connecting();
  void connected();
  void failed();

 private:
  enum class State { idle, connecting, connected };
  State state_ = State::idle;
};

struct ConnectionsSeen {
  std::uint64_t ended = 0;    // connections closed so far, ever
  std::size_t connected = 0;  // connections open now
};

ConnectionsSeen connectionsNow();

// What is held once no other exchange is still connecting: a sibling that
// won the instance this one missed counts as connected by then. Returns at
// once when stop is stopped.
ConnectionsSeen connectionsSettled(const ExchangeStop* stop);

// Waits until a connection closes after seen was taken, at most the given
// milliseconds; false when stop is stopped.
bool waitForConnectionEnd(const ConnectionsSeen& seen, const ExchangeStop* stop, int milliseconds);

// Wakes every waiter above, to look at its stop.
void wakeConnectionWaiters();

}  // namespace wendrel
