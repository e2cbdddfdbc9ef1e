#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "mcp/mcp_reply.h"

namespace wendrel {

// The session's standard output, shared by every thread that writes a reply:
// each reply (its notices and its line) goes out whole and flushed under one
// lock, so the bytes of two lines never mix. Once a write fails (the host
// closed its end, a disk filled up) nothing more is written: whatever comes
// after would be lost too, and the session ends on seeing failed().
class SessionOutput {
 public:
  explicit SessionOutput(std::ostream& out) : out_(out) {}
  SessionOutput(const SessionOutput&) = delete;
  SessionOutput& operator=(const SessionOutput&) = delete;

  // Returns the length of what was written, line feeds excluded.
  std::size_t write(const McpReply& reply);
  void writeLines(const std::vector<std::string>& lines);

  // For a writer that has to decide under the lock whether to write at all:
  // hold lock() and call writeHeld.
  std::mutex& lock() { return mutex_; }
  std::size_t writeHeld(const McpReply& reply);

  // Whether a line could not be written in full; from any thread.
  bool failed() const { return failed_.load(); }

 private:
  // After a write, with the lock held.
  void check();

  std::mutex mutex_;
  std::ostream& out_;
  std::atomic<bool> failed_{false};
};

}  // namespace wendrel
