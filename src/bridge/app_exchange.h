#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace wendrel {

// The time one exchange may take from the moment the connection is set up,
// the same for every method.
inline constexpr std::chrono::seconds kExchangeDeadline{30};

// Longest reply line, line feed excluded.
inline constexpr std::size_t kMaxReplyBytes = 8'388'608;

// Sends request (one JSON text without line feed) to the app behind endpoint
// as one line and returns the app's one reply line without its line feed.
// The deadline bounds every wait after the owner check; the program always
// passes kExchangeDeadline. Raises ChannelError.
std::string exchangeWithApp(const std::string& endpoint, std::string request, std::chrono::nanoseconds deadline);

}  // namespace wendrel
