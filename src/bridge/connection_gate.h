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

// Waits until a connection ends after seen was taken, or stop is stopped
// (then false). Returns true at once when one has ended already. Only worth
// it when seen.held or one has ended since.
bool waitForConnectionEnd(const ConnectionsSeen& seen, const ExchangeStop* stop);

// Waits at most the given milliseconds, returning early when stop is stopped.
void pauseUnlessStopped(int milliseconds, const ExchangeStop* stop);

// Wakes every waiter above, to look at its stop.
void wakeConnectionWaiters();

}  // namespace wendrel
