#pragma once

// The POSIX channel's one wait, on its own for the tests that need a socket
// in a given state at a given moment.

#include "bridge/app_channel.h"

namespace wendrel {

// Returns once the socket is ready for the transfer, hung up or in error (the
// next transfer tells which); waits only while the deadline allows, but looks
// once even when it has passed. Raises ChannelError (deadlineReached,
// connectionClosed).
void waitUntilReady(int socket, Direction direction, const Deadline& deadline);

}  // namespace wendrel
