#include "bridge/exchange_stop.h"

#include "bridge/app_channel.h"
#include "bridge/channel_error.h"
#include "bridge/connection_gate.h"

namespace wendrel {

void ExchangeStop::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true);
    if (channel_ != nullptr) channel_->interrupt();
  }
  // An exchange waiting for a sibling's connection to end looks at its stop.
  wakeConnectionWaiters();
}

void ExchangeStop::attach(AppChannel& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_.load()) raiseChannelError(ChannelFailure::stopped);
  channel_ = &channel;
}

void ExchangeStop::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  channel_ = nullptr;
}

}  // namespace wendrel
