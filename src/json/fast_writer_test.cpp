/*
 * Compares the fast writer with the library's own dump, used as the reference: for the same value
 * both must give the same bytes, or both must refuse. The first group covers whole values, the
 * exact allocation and ill-formed UTF-8, including a sweep over byte pairs. The EscapedText tests
 * strip the quotes from the library's string and compare the rest with what was streamed, using
 * texts long enough to cross the buffer's end.
 */
#include "json/fast_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "json/strict_reader.h"
#include "json/writer.h"

namespace wendrel {
namespace {

// The strict handler makes dump throw type_error on ill-formed UTF-8, which libraryError depends
// on; the other handlers would replace or drop the bytes.
std::string libraryText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); }

// The library's exception text, or empty when it writes the value.
std::string libraryError(const json& value) {
  try {
    (void)libraryText(value);
    // Empty can stand for "no error" because the library's messages always start with a bracketed
    // exception name.
    return "";
  } catch (const json::type_error& error) {
    return error.what();
  }
}

TEST(FastWriter, WritesTheLibrarysBytes) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // Runs of 40, 15 and 33 plain bytes, with an empty run between the backslash and the newline.
  // Written out it is 88 plain bytes, three 2-byte escapes and two quotes, 96 in all.
  const std::string longText = std::string(40, 'a') + "\"" + std::string(15, 'b') + "\\\n" + std::string(33, 'c');
  // The two integer limits take 20 characters each, the longest a 64-bit integer gets. NaN and
  // infinity are float values whose text is null, so they test that measured and written lengths
  // follow the text and not the type.
  const std::vector<json> values = {
      nullptr,
      true,
      false,
      json(0),
      json(-1),
      json(std::numeric_limits<std::int64_t>::min()),
      json(std::numeric_limits<std::uint64_t>::max()),
      parseStrictJson("-0"),
      json(0.0),
      json(-0.0),
      json(0.1),
      json(1e300),
      json(-2.2250738585072014e-308),
      json(5e-324),
      json(1.5),
      json(100.0),
      json(std::numeric_limits<double>::quiet_NaN()),
      json(std::numeric_limits<double>::infinity()),
      json(controls + "\x7F/\"\\"),
      json("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"),
      json(longText),
      json(""),
      json::array(),
      json::object(),
      json::array({json::array(), json::object(), 1, "x"}),
      json{{"z", 1}, {"\t\"key\"", {{"b", nullptr}, {"a", json::array({1.25, -3})}}}, {"", "empty name"}},
  };
  for (const json& value : values) {
    const auto text = writeJsonFast(value);
    ASSERT_TRUE(text.has_value()) << libraryText(value);
    EXPECT_EQ(*text, libraryText(value));
  }
}

TEST(FastWriter, AllocatesTheExactSize) {
  const auto text = writeJsonFast(json{{"text", std::string(100000, 'x') + "\n"}});
  ASSERT_TRUE(text.has_value());
  // Braces and colon 3, the quoted name 6, the value's quotes 2, the x run 100000 and the escaped
  // newline 2.
  EXPECT_EQ(text->size(), 100013u);
  // Measured first and allocated once: a library may round the block up a
  // little, but a text that grew as it was written would hold far more.
  EXPECT_GE(text->capacity(), text->size());
  EXPECT_LT(text->capacity(), text->size() + 64);
}

TEST(FastWriter, LeavesIllFormedUtf8ToTheLibrary) {
  // In turn: a byte UTF-8 never uses, a lead byte with nothing after it, an encoded surrogate, an
  // overlong NUL in a nested member name, and an overlong slash.
  const std::vector<json> values = {
      json("bad \xFF byte"),
      json("cut \xC3"),
      json("surrogate \xED\xA0\x80"),
      json::array({"fine", json{{"k\xC0\x80", 1}}}),
      json{{"k", "overlong \xE0\x80\xAF"}},
  };
  for (const json& value : values) {
    EXPECT_FALSE(writeJsonFast(value).has_value());
    const std::string expected = libraryError(value);
    ASSERT_FALSE(expected.empty());
    try {
      (void)toCompactText(value);
      ADD_FAILURE() << "written: " << expected;
    } catch (const json::type_error& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
}

// Two-byte strings, every first byte against the second bytes where the rules
// change: written exactly as the library writes them, or left to it exactly
// when it refuses them.
TEST(FastWriter, AgreesOnTwoByteStrings) {
  const int edges[] = {0x00, 0x08, 0x1F, 0x20, '"',  '/',  '\\', 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                       0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  // 256 first bytes against 25 second bytes make 6400 strings. 0xC3 0xBF is a valid character, for
  // example, while 0xC1 0xBF is overlong and must be refused.
  for (int first = 0; first < 256; ++first) {
    for (int second : edges) {
      const json value = std::string{static_cast<char>(first), static_cast<char>(second)};
      const auto text = writeJsonFast(value);
      const std::string error = libraryError(value);
      // Checks both directions: no text where the library writes, and no text missing where it
      // refuses.
      ASSERT_EQ(text.has_value(), error.empty()) << first << " " << second;
      if (text) {
        ASSERT_EQ(*text, libraryText(value)) << first << " " << second;
      }
    }
  }
}

TEST(EscapedText, StreamsTheLibrarysEscapesAcrossItsBuffer) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  std::string escapesAtTheSeam;  // an escape lands on every offset around the 64 KiB buffer's end
  // Seven steps give 16 bytes once escaped, 4 from the quote and newline and 12 plain, so the
  // whole is 160,000 bytes and fills the buffer more than twice.
  for (int i = 0; i < 70'000; ++i) escapesAtTheSeam += (i % 7 == 0) ? "\"\n" : "ab";
  const std::string texts[] = {"",
                               "plain",
                               controls + "\"\\/\x7F",
                               "D\u00e9sk \u20ac \U0001F600",
                               std::string(200'000, 'q'),
                               std::string(65'530, 'x') + "\t\u00e9" + std::string(70'000, 'y') + "\x01",
                               escapesAtTheSeam};
  for (const std::string& text : texts) {
    std::ostringstream out;
    const std::size_t written = writeEscapedText(text, out);
    const std::string quoted = json(text).dump();
    EXPECT_EQ(out.str(), quoted.substr(1, quoted.size() - 2)) << text.substr(0, 40);
    EXPECT_EQ(written, out.str().size());
  }
}

TEST(EscapedText, PassesAnIllFormedByteOnUnchanged) {
  std::ostringstream out;
  // Five bytes: a, the 0xFF as it came, two for the escaped quote, and b. The scan has to resume
  // after the bad byte for the quote to be escaped.
  EXPECT_EQ(writeEscapedText("a\xFF\"b", out), 5u);
  EXPECT_EQ(out.str(), "a\xFF\\\"b");
}

}  // namespace
}  // namespace wendrel
