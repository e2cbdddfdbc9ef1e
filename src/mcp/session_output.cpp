#include "mcp/session_output.h"

#include "mcp/stdio_framing.h"

namespace wendrel {

std::size_t SessionOutput::write(const McpReply& reply) {
  std::lock_guard<std::mutex> guard(mutex_);
  return writeHeld(reply);
}

std::size_t SessionOutput::writeHeld(const McpReply& reply) {
  if (failed()) return 0;
  const std::size_t written = reply.write(out_);
  check();
  return written;
}

void SessionOutput::writeLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (failed()) return;
  for (const std::string& line : lines) writeLine(out_, {line});
  out_.flush();
  check();
}

void SessionOutput::check() {
  // Each write ends with a flush, so a failure shows here and not later.
  if (!out_) failed_ = true;
}

}  // namespace wendrel
