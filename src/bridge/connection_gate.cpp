#include "bridge/connection_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bridge/exchange_stop.h"

namespace wendrel {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t open = 0;
  std::uint64_t ended = 0;
};

Gate& gate() {
  static Gate shared;
  return shared;
}

bool isStopped(const ExchangeStop* stop) { return stop != nullptr && stop->stopped(); }

}  // namespace

void HeldConnection::hold() {
  Gate& g = gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  ++g.open;
  held_ = true;
}

HeldConnection::~HeldConnection() {
  if (!held_) return;
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    --g.open;
    ++g.ended;
  }
  g.changed.notify_all();
}

ConnectionsSeen connectionsNow() {
  Gate& g = gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  return ConnectionsSeen{g.ended, g.open > 0};
}

bool waitForConnectionEnd(const ConnectionsSeen& seen, const ExchangeStop* stop, int milliseconds) {
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                     [&] { return g.ended != seen.ended || isStopped(stop); });
  return !isStopped(stop);
}

void wakeConnectionWaiters() {
  Gate& g = gate();
  // Taking the lock orders the wake after a waiter's look at its stop.
  { std::lock_guard<std::mutex> lock(g.mutex); }
  g.changed.notify_all();
}

}  // namespace wendrel
