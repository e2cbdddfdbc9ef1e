#pragma once

#include <atomic>
#include <mutex>

namespace wendrel {

class AppChannel;

// Lets another thread stop an exchange under way, as a host's cancellation
// does: a wait for the app or for a free instance ends at once, the
// connection is closed so that the app sees its end, and a request line not
// yet written is never written. The stopped exchange raises ChannelError
// (ChannelFailure::stopped). Stopping before the exchange starts keeps it
// from connecting at all.
class ExchangeStop {
 public:
  ExchangeStop() = default;
  ExchangeStop(const ExchangeStop&) = delete;
  ExchangeStop& operator=(const ExchangeStop&) = delete;

  // From any thread, any number of times.
  void stop();
  bool stopped() const { return stopped_.load(); }

 private:
  friend class AppChannel;
  // An open channel registers itself, so that stop() can break into its
  // waits; attach raises the stopped ChannelError when stop() came first.
  // detach comes before the channel's handles close, so stop() never
  // touches a closed one.
  void attach(AppChannel& channel);
  void detach();

  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  AppChannel* channel_ = nullptr;
};

}  // namespace wendrel
