#pragma once

// Shared by the bridge's tests.

#include <gtest/gtest.h>

#include <string>

#include "bridge/channel_error.h"

namespace wendrel {

// "code: message (submitted)" for the ChannelError that call raises, or
// "returned: <text>" when it returns, so that a table row states the whole
// outcome in one string.
template <class Call>
std::string outcomeOf(Call call) {
  try {
    return "returned: " + std::string(call());
  } catch (const ChannelError& error) {
    return error.code() + ": " + error.what() + (error.submitted() ? " (submitted)" : " (not submitted)");
  }
}

inline std::string failure(const std::string& code, const std::string& message, bool submitted) {
  return code + ": " + message + (submitted ? " (submitted)" : " (not submitted)");
}

inline const std::string kNotRunning =
    failure("app_not_running", "Open Wendrel and enable local Agent integration", false);
inline const std::string kBadEndpoint =
    failure("invalid_endpoint", "Use the local Wendrel named pipe shown by the app", false);
inline const std::string kBadEncoding = failure("invalid_endpoint", "Invalid endpoint encoding", false);
inline const std::string kCannotOpen = failure("permission_required", "Cannot open the local app endpoint", false);
inline const std::string kForeignOwner =
    failure("permission_required", "The app endpoint is not owned by this user", false);
inline const std::string kClosed = failure("outcome_unknown", "The local app connection closed", true);
inline const std::string kDeadline =
    failure("outcome_unknown", "The app did not reply before the deadline; query the original requestId", true);
inline const std::string kTooLong = failure("invalid_response", "App response exceeds the limit", true);
inline const std::string kExtraData = failure("invalid_response", "Unexpected extra app data", true);

}  // namespace wendrel
