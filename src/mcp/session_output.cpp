#include "mcp/session_output.h"

#include "mcp/stdio_framing.h"

namespace wendrel {

std::size_t SessionOutput::write(const McpReply& reply) {
  std::lock_guard<std::mutex> guard(mutex_);
  return reply.write(out_);
}

void SessionOutput::writeLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  for (const std::string& line : lines) writeLine(out_, {line});
  out_.flush();
}

}  // namespace wendrel
