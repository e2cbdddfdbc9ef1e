# Turns a text file into a C++ source holding its bytes, so no string literal
# has to carry the whole text (MSVC caps literals at about 16 KB).
# Set INPUT, OUTPUT and SYMBOL, then include() this file.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <string_view>

namespace wendrel {
namespace {
constexpr char kBytes[] = {
  ${bytes}
};
}  // namespace
extern const std::string_view ${SYMBOL}(kBytes, ${size});
}  // namespace wendrel
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
