/*
 * Checks findStringStop and findStringStopPortable against a table of known stops, then against
 * each other on generated text. The table fixes what counts as a stop; the random test looks for
 * places where the two forms differ. Where findStringStop is built without SSE2 it calls the
 * portable form, so the second test then compares that code with itself.
 */
#include "json/string_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace wendrel {
namespace {

// The stop offset counts from the start of bytes, not from the start of the padded text the test
// builds.
struct StopCase {
  const char* name;
  std::string bytes;
  std::ptrdiff_t stop;  // offset of the first byte to stop at, -1: none
};

std::vector<StopCase> stopCases() {
  using namespace std::string_literals;
  // An ill-formed sequence is reported at its lead, not at the byte that breaks it: in the
  // surrogate row the stop is ED at offset 2, though A0 after it is what rules it out.
  return {
      {"plain ASCII, DEL and blank", "a b\x7F/"s, -1},
      {"quotation mark", "ab\"c"s, 2},
      {"backslash", "\\"s, 0},
      {"control byte 1F", "ab\x1F"s, 2},
      {"NUL", "a\0b"s, 1},
      {"two-byte sequence", "\xC3\xA9x"s, -1},
      {"three-byte sequences at the range edges", "\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF"s, -1},
      {"four-byte sequences at the range edges", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s, -1},
      {"overlong two-byte", "a\xC0\x80"s, 1},
      {"overlong two-byte C1", "\xC1\xBF"s, 0},
      {"overlong three-byte", "\xE0\x9F\xBF"s, 0},
      {"surrogate", "ab\xED\xA0\x80"s, 2},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"s, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80"s, 0},
      {"F5 lead", "\xF5\x80\x80\x80"s, 0},
      {"lone continuation", "\xC3\xA9\x80"s, 2},
      {"cut at the end", "ab\xE2\x82"s, 2},
      {"cut by ASCII", "\xF0\x9F\x98x"s, 0},
      {"quote after non-ASCII", "\xC3\xA9\"", 2},
  };
}

// Each case at several places in a longer run, so that it falls into the
// vector loop, across a 16-byte boundary and into the tail.
TEST(StringScan, StopsAtTheFirstByteAStringCannotCarry) {
  for (const StopCase& c : stopCases()) {
    for (std::size_t lead : {0, 5, 14, 15, 16, 33}) {
      // The padding is ASCII and cannot complete a cut sequence, so a row's stop stays the same
      // with or without it.
      for (std::size_t trail : {0, 1, 20}) {
        const std::string text = std::string(lead, 'a') + c.bytes + std::string(trail, 'z');
        const char* begin = text.data();
        const char* end = begin + text.size();
        // With 14 bytes of lead, a stop at 2 is expected at 16; -1 becomes the text's size,
        // meaning end was returned.
        const std::ptrdiff_t expected =
            c.stop < 0 ? static_cast<std::ptrdiff_t>(text.size()) : static_cast<std::ptrdiff_t>(lead) + c.stop;
        EXPECT_EQ(findStringStop(begin, end) - begin, expected) << c.name << " lead " << lead << " trail " << trail;
        EXPECT_EQ(findStringStopPortable(begin, end) - begin, expected)
            << c.name << " lead " << lead << " trail " << trail;
      }
    }
  }
}

TEST(StringScan, VectorAndPortableFormsAgreeOnRandomText) {
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(7);
  // Mostly ASCII letters with some stops and UTF-8 pieces, so that runs of
  // every length between stops occur.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "a",
                                           "b",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\x80",
                                           "\xED\xA0\x80",
                                           "\x7F",
                                           "\xF4\x90"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Steps of one to seven bytes also start scans in the middle of a multi-byte sequence, where
    // the first byte is a stray continuation.
    for (const char* p = begin; p <= end; p += 1 + random() % 7) {
      // For two const char pointers ASSERT_EQ compares addresses, which is the comparison wanted
      // here.
      ASSERT_EQ(findStringStop(p, end), findStringStopPortable(p, end)) << text;
    }
  }
}

}  // namespace
}  // namespace wendrel
