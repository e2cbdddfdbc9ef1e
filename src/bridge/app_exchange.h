#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wendrel {

// The time one exchange may take from the moment the connection is set up,
// the same for every method.
inline constexpr std::chrono::seconds kExchangeDeadline{30};

// Longest reply line, line feed excluded.
inline constexpr std::size_t kMaxReplyBytes = 8'388'608;

// Bytes of every exchange's request and reply lines so far, in the whole
// process: a large exchange leaves freed memory behind even when what the
// caller writes afterwards is short.
std::uint64_t exchangedBytes();

// Sends request (one JSON text without line feed) to the app behind endpoint
// as one line and returns the app's one reply line without its line feed.
// The deadline bounds every wait after the owner check; the program always
// passes kExchangeDeadline. Raises ChannelError.
std::string exchangeWithApp(const std::string& endpoint, std::string request, std::chrono::nanoseconds deadline);

}  // namespace wendrel
