/*
 * Counts, for the whole process, the connections being opened, open and ended, and lets threads
 * sleep until those counts change. A ConnectionTurn moves the counts under one mutex and wakes the
 * waiters. A caller takes a snapshot from connectionsNow or connectionsSettled and hands it to
 * waitForConnectionEnd, which wakes once the ended count differs from it.
 */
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
  std::size_t connecting = 0;
  std::size_t connected = 0;
  // Only grows, so an end that falls between snapshot and wait still shows: seen at 4, now 5, no
  // sleep.
  std::uint64_t ended = 0;
};

Gate& gate() {
  static Gate shared;
  return shared;
}

bool isStopped(const ExchangeStop* stop) { return stop != nullptr && stop->stopped(); }

}  // namespace

// Wakes nobody, because a rising connecting count cannot end a wait.
void ConnectionTurn::connecting() {
  Gate& g = gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  ++g.connecting;
  state_ = State::connecting;
}

void ConnectionTurn::connected() {
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    --g.connecting;
    ++g.connected;
    state_ = State::connected;
  }
  g.changed.notify_all();
}

void ConnectionTurn::failed() {
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    --g.connecting;
    state_ = State::idle;
  }
  g.changed.notify_all();
}

ConnectionTurn::~ConnectionTurn() {
  if (state_ == State::idle) return;
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    if (state_ == State::connecting) {
      --g.connecting;
    } else {
      --g.connected;
      ++g.ended;
    }
  }
  g.changed.notify_all();
}

ConnectionsSeen connectionsNow() {
  Gate& g = gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  return ConnectionsSeen{g.ended, g.connected};
}

ConnectionsSeen connectionsSettled(const ExchangeStop* stop) {
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  // A stop ends this wait too, so connecting may then still be above 0.
  g.changed.wait(lock, [&] { return g.connecting == 0 || isStopped(stop); });
  return ConnectionsSeen{g.ended, g.connected};
}

bool waitForConnectionEnd(const ConnectionsSeen& seen, const ExchangeStop* stop, int milliseconds) {
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                     [&] { return g.ended != seen.ended || isStopped(stop); });
  // True after a timeout as well, so it does not prove that a connection ended; false means
  // stopped.
  return !isStopped(stop);
}

void wakeConnectionWaiters() {
  Gate& g = gate();
  // Taking the lock orders the wake after a waiter's look at its stop.
  { std::lock_guard<std::mutex> lock(g.mutex); }
  g.changed.notify_all();
}

}  // namespace wendrel
