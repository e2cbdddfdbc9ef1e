#pragma once

#include <cstddef>

namespace wendrel {

// Frames and replies of megabytes borrow their buffers for a moment. On glibc
// those come straight from the system and go back when freed, so every large
// message would pay again for touching fresh pages. Called once at start-up,
// this keeps freed large blocks in the process instead.
void keepLargeBlocksInProcess();

// What a long-lived process keeps after a large message: freed memory beyond
// this goes back to the system.
inline constexpr std::size_t kSpareHeapBytes = 4 * 1024 * 1024;

// A frame, its reply and the app exchanges they took, of this many bytes
// together, leave enough freed memory behind to be worth giving back.
inline constexpr std::size_t kLargeMessageBytes = 1024 * 1024;

// Gives freed memory beyond kSpareHeapBytes back to the system, so a session
// that once handled a large message does not stay large for days.
void returnSpareMemory();

}  // namespace wendrel
