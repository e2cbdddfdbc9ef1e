#include "bridge/channel_error.h"

namespace wendrel {

void raiseChannelError(ChannelFailure failure) {
  switch (failure) {
    case ChannelFailure::badEndpoint:
      throw ChannelError("invalid_endpoint", "Use the local Wendrel named pipe shown by the app", false);
    case ChannelFailure::badEndpointEncoding:
      throw ChannelError("invalid_endpoint", "Invalid endpoint encoding", false);
    case ChannelFailure::appNotRunning:
      throw ChannelError("app_not_running", "Open Wendrel and enable local Agent integration", false);
    case ChannelFailure::cannotOpen:
      throw ChannelError("permission_required", "Cannot open the local app endpoint", false);
    case ChannelFailure::unknownUser:
      throw ChannelError("permission_required", "Cannot identify the local user", false);
    case ChannelFailure::foreignOwner:
      throw ChannelError("permission_required", "The app endpoint is not owned by this user", false);
    case ChannelFailure::noEvent:
      throw ChannelError("resource_limit", "Cannot allocate channel event", false);
    case ChannelFailure::deadlineReached:
      throw ChannelError("outcome_unknown", "The app did not reply before the deadline; query the original requestId",
                         true);
    case ChannelFailure::connectionClosed:
      throw ChannelError("outcome_unknown", "The local app connection closed", true);
    case ChannelFailure::replyTooLong:
      throw ChannelError("invalid_response", "App response exceeds the limit", true);
    case ChannelFailure::extraReplyData:
      throw ChannelError("invalid_response", "Unexpected extra app data", true);
  }
  // Unreachable for a valid enumerator; keeps every path a throw.
  throw ChannelError("outcome_unknown", "The local app connection closed", true);
}

}  // namespace wendrel
