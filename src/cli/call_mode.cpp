#include "cli/call_mode.h"

#include <exception>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "cli/exit_codes.h"
#include "json/strict_reader.h"
#include "json/teardown.h"
#include "json/writer.h"
#include "mcp/stdio_framing.h"

namespace wendrel {
namespace {

const char* const kResultLost = "Cannot write the result to standard output";
const char* const kMayHaveReachedApp =
    "; the call may have reached the app: look up its requestId with wendrel_request_get";

std::string readArgumentFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) throw std::runtime_error("Cannot read argument file");
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    file.read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got > kArgumentFileLimit - text.size()) throw std::runtime_error("Arguments exceed limit");
    text.append(chunk, got);
    // A read error ends the file like its end does; what was read is used.
    if (!file) return text;
  }
}

}  // namespace

int runCallMode(const ToolCallContext& context, const std::string& tool, const std::string& argumentPath,
                std::ostream& out, std::ostream& err) {
  int code = 0;
  bool askedApp = false;
  try {
    json arguments = parseStrictJson(readArgumentFile(argumentPath));
    const DismantleOnExit teardown(arguments);
    const RawResult result = callTool(context, tool, arguments);
    askedApp = result.askedApp();
    writeLine(out, {result.text()});
    code = result.isError() ? 1 : 0;
  } catch (const std::exception& error) {
    // A syntax error may quote the file's own bytes, which need not be UTF-8:
    // those are written as U+FFFD so the envelope can always be printed.
    writeLine(out, {toCompactTextLossy(makeErrorEnvelope("invalid_arguments", error.what()))});
    code = 2;
  }
  // Flushed here rather than at exit, where a failure would go unseen: a
  // script must not take a lost result for the outcome it stands for.
  if (out.flush()) return code;
  err << kResultLost << (askedApp ? kMayHaveReachedApp : "") << '\n';
  return kOutputLostExitCode;
}

}  // namespace wendrel
