#pragma once

// The platform half of the exchange: connecting to the app's endpoint,
// checking who owns it, and moving bytes within the exchange deadline.
// pipe_transport_win32.cpp serves Windows named pipes; pipe_transport_posix.cpp
// serves the Unix domain socket that stands for the same pipe name elsewhere.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace wendrel {

// The local pipe namespace, and the part of it the Wendrel app serves.
inline constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";
inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\Wendrel.Agent.";

using Deadline = std::chrono::steady_clock::time_point;

// Whole milliseconds left before the deadline, truncated toward zero; zero or
// less means the deadline is reached.
std::int64_t millisecondsLeft(Deadline deadline);

enum class Direction { write, read };

// One connection to the app, opened, owner-checked and closed within one
// exchange.
class AppChannel {
 public:
  // endpoint has passed checkEndpoint. Connects, checks that the current user
  // owns the endpoint, then starts the deadline, which runs for the given time.
  // Raises ChannelError (submitted false).
  AppChannel(std::string_view endpoint, std::chrono::nanoseconds deadlineAfter);
  ~AppChannel();
  AppChannel(const AppChannel&) = delete;
  AppChannel& operator=(const AppChannel&) = delete;

  // Moves up to length bytes and returns how many, always at least 1. Waits
  // only as long as the deadline allows. Raises ChannelError (submitted true).
  std::uint32_t transfer(Direction direction, char* buffer, std::uint32_t length);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wendrel
