#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel {

// A failure of the exchange with the app. submitted tells whether the request
// may already have reached the app (true from the first write attempt on).
class ChannelError : public std::runtime_error {
 public:
  ChannelError(std::string code, const std::string& message, bool submitted)
      : std::runtime_error(message), code_(std::move(code)), submitted_(submitted) {}

  const std::string& code() const noexcept { return code_; }
  bool submitted() const noexcept { return submitted_; }

 private:
  std::string code_;
  bool submitted_;
};

// Every way the exchange can fail. Both platform halves raise these, so the
// codes, messages and submitted flags the agent sees live in one table.
enum class ChannelFailure {
  badEndpoint,          // not the Wendrel pipe prefix, or a separator after it
  badEndpointEncoding,  // not valid UTF-8
  appNotRunning,
  cannotOpen,
  unknownUser,
  foreignOwner,
  noEvent,
  deadlineReached,
  connectionClosed,
  replyTooLong,
  extraReplyData,
};

[[noreturn]] void raiseChannelError(ChannelFailure failure);

}  // namespace wendrel
