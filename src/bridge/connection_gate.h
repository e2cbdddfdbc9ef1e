#pragma once

#include <cstdint>

namespace wendrel {

class ExchangeStop;

// The app's connections this process holds. An app may serve one connection
// at a time: a call that finds no free instance while its siblings hold
// connections waits for one of them to end instead of failing.

// Counts one open connection for as long as it lives.
class HeldConnection {
 public:
  HeldConnection() = default;
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  void hold();

 private:
  bool held_ = false;
};

struct ConnectionsSeen {
  std::uint64_t ended = 0;  // connections ended so far, ever
  bool held = false;        // whether any is open now
};

ConnectionsSeen connectionsNow();

// Waits until a connection ends after seen was taken, at most the given
// milliseconds; false when stop is stopped.
bool waitForConnectionEnd(const ConnectionsSeen& seen, const ExchangeStop* stop, int milliseconds);

// Wakes every waiter above, to look at its stop.
void wakeConnectionWaiters();

}  // namespace wendrel
