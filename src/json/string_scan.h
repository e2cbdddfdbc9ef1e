#pragma once

namespace wendrel {

// The first byte in [p, end) that a JSON string cannot carry as it is: a
// quotation mark, a backslash, a control byte (below 0x20), or the lead of a
// sequence that is not well-formed UTF-8 (a byte of 0x80 or above at the
// returned place means the latter). Returns end when the whole run is plain
// content. Well-formed means what both the library's lexer and its
// serialiser accept: no overlong forms, no surrogates, nothing above U+10FFFF.
const char* findStringStop(const char* p, const char* end);

// The same without vector instructions: what findStringStop runs on targets
// without SSE2. Exposed so that both can be checked on every build.
const char* findStringStopPortable(const char* p, const char* end);

}  // namespace wendrel
