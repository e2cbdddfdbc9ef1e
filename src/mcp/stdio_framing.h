#pragma once

#include <cstddef>
#include <initializer_list>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace wendrel {

using json = nlohmann::json;

// Longest accepted line, without its LF (a CR before the LF counts).
inline constexpr std::size_t kFrameLimit = 4194304;

// Reads one LF-terminated line into frame, without the LF. Returns false once
// the input has ended with nothing pending; a last line without LF still
// counts. A line over kFrameLimit is consumed through its LF and then throws
// std::runtime_error("Frame exceeds limit"), so the next call starts cleanly
// at the following line. A read error counts as end of input.
bool readFrame(std::istream& in, std::string& frame);

// Writes the pieces, in order, as one line ended by a single LF. The caller
// flushes: the session once per reply, call mode at exit.
void writeLine(std::ostream& out, std::initializer_list<std::string_view> pieces);

}  // namespace wendrel
