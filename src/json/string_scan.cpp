#include "json/string_scan.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define WENDREL_SCAN_SSE2 1
#endif

namespace wendrel {
namespace {

using Byte = unsigned char;

bool isContinuation(Byte b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence whose lead byte (0x80 or above) is at p,
// or 0. The ranges are those of the Unicode standard's table of well-formed
// byte sequences.
std::size_t sequenceLength(const Byte* p, const Byte* end) {
  const Byte lead = p[0];
  const std::ptrdiff_t left = end - p;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !isContinuation(p[2])) return 0;
    const Byte low = lead == 0xE0 ? 0xA0 : 0x80;
    const Byte high = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (left < 4 || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
    const Byte low = lead == 0xF0 ? 0x90 : 0x80;
    const Byte high = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high ? 4 : 0;
  }
  return 0;
}

// Steps over well-formed non-ASCII sequences; stops at ASCII, at the end, or
// at the lead of an ill-formed sequence.
const Byte* skipSequences(const Byte* p, const Byte* end) {
  while (p < end && *p >= 0x80) {
    const std::size_t length = sequenceLength(p, end);
    if (length == 0) return p;
    p += length;
  }
  return p;
}

// Whether any of eight bytes is non-ASCII, a control byte, '"' or '\'.
bool wordNeedsALook(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  const std::uint64_t below20 = (w - ones * 0x20) & ~w;
  const std::uint64_t zeroQuote = (quote - ones) & ~quote;
  const std::uint64_t zeroBackslash = (backslash - ones) & ~backslash;
  return ((w | below20 | zeroQuote | zeroBackslash) & highs) != 0;
}

// The bytes that end a run of plain content or need a closer look.
constexpr std::array<bool, 256> kLookAt = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return table;
}();

const Byte* portableStop(const Byte* p, const Byte* end) {
  while (p < end) {
    std::uint64_t word;
    while (end - p >= 8 && (std::memcpy(&word, p, 8), !wordNeedsALook(word))) p += 8;
    while (p < end && !kLookAt[*p]) ++p;
    if (p == end) break;
    if (*p < 0x80) return p;
    p = skipSequences(p, end);
    if (p < end && *p >= 0x80) return p;
  }
  return end;
}

}  // namespace

const char* findStringStopPortable(const char* p, const char* end) {
  const auto* b = reinterpret_cast<const Byte*>(p);
  return reinterpret_cast<const char*>(portableStop(b, b + (end - p)));
}

const char* findStringStop(const char* p, const char* end) {
#ifdef WENDREL_SCAN_SSE2
  const auto* b = reinterpret_cast<const Byte*>(p);
  const auto* e = b + (end - p);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  for (;;) {
    if (e - b < 16) return reinterpret_cast<const char*>(portableStop(b, e));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // max(v, 0x1F) == 0x1F holds exactly for bytes up to 0x1F; the sign bit of
    // v itself marks the non-ASCII bytes.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, highestControl), highestControl);
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, v)));
    if (mask == 0) {
      b += 16;
      continue;
    }
    b += std::countr_zero(mask);
    if (*b < 0x80) return reinterpret_cast<const char*>(b);
    b = skipSequences(b, e);
    if (b < e && *b >= 0x80) return reinterpret_cast<const char*>(b);
  }
#else
  return findStringStopPortable(p, end);
#endif
}

}  // namespace wendrel
