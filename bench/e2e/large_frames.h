// The large frames and the app's replies to them, shared by the warm, fresh
// and memory measurements: 1 MiB of ASCII text; then 4 MiB whose text is
// 4-byte characters, since the text limit counts code points (1,048,576). The
// app answers requests of kBigFrom bytes and more with a kBigReply-byte reply
// line, everything else with a small one.
#pragma once

#include <cstddef>
#include <string>

namespace e2e {

const std::string& oneMiBFrame();
const std::string& fourMiBFrame();

inline constexpr std::size_t kBigReply = 8 << 20, kBigFrom = 2 << 20;
// In the program's reply line to the large reply, and to the small one.
inline const std::string kBigMark = R"({\"text\":\"xxxx)";
inline const std::string kSmallMark = R"(\"status\":\"sent\")";

}  // namespace e2e
