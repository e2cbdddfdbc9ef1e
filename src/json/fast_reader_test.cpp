/*
 * Checks the direct reader against the library's own reader, which serves as the reference. A
 * table of named texts runs once per entry through a parameterized test that compares value or
 * error, then checks whether the direct reader took the text itself or left it. Two further tests
 * pin the kinds of numbers and sweep short strings byte by byte. The expected values come from the
 * library at run time, so the table records only which texts are taken directly.
 */
#include "json/fast_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "callback_parse.h"
#include "json/strict_reader.h"

namespace wendrel {
namespace {

using testing::identical;
using testing::outcomeOf;

// The value in inner has depth containers around it: nested(2, "1") is [[1]].
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct Case {
  std::string name;
  std::string text;
  bool direct;  // whether the direct reader takes the text rather than leaving it to the library
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Printing only the name keeps NULs and ill-formed UTF-8 from the texts out of the test output.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The places where a direct reader most easily parts from the library.
std::vector<Case> cases() {
  using namespace std::string_literals;
  // False in the last column means only that readJsonFast declines, not that the text is an error.
  // Texts holding a NUL need the s suffix, since a plain literal would be cut at its first NUL on
  // conversion to std::string. An array already inside 64 others is declined even when empty, so
  // nested(65, "") is false while nested(64, "1") is true.
  return {
      {"object, array and literals", R"( {"b":[1,-2,3.5,"x",null,true,false],"a":{},"c":[]} )", true},
      {"minus zero is a signed integer", "-0", true},
      {"zero is unsigned", "[0,7]", true},
      {"smallest signed integer", "-9223372036854775808", true},
      {"below the signed range becomes a float", "-9223372036854775809", true},
      {"largest unsigned integer", "18446744073709551615", true},
      {"beyond 64 bits becomes a float", "18446744073709551616", true},
      {"far beyond 64 bits", "123456789012345678901234567890123456789", true},
      {"minus zero float", "[-0.0,0e0,-0E+0]", true},
      {"floats needing correct rounding",
       "[0.1,0.30000000000000004,9007199254740993,2.2250738585072011e-308,1.7976931348623157e308,"
       "4.9e-324,2.4703282292062328e-324,123456789012345678901234567890e-30,1."
       "00000000000000011102230246251565404236316680908203125]",
       true},
      {"overflowing float", "1e400", false},
      {"overflowing negative float", "[-1e400]", false},
      {"underflow to zero", "1e-400", false},
      {"underflow to minus zero", "-1e-400", false},
      {"malformed numbers", "[01]", false},
      {"fraction without digits", "1.", false},
      {"exponent without digits", "1e+", false},
      {"leading plus", "+1", false},
      {"lone minus", "-", false},
      {"one byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {"mark after whitespace", " \xEF\xBB\xBF{}", false},
      {"cut mark", "\xEF\xBB{}", false},
      {"escaped NUL is one byte", R"(["a\u0000b"])", true},
      {"all short escapes", R"("\"\\\/\b\f\n\r\t")", true},
      {"surrogate pair", R"("\ud83d\ude00\uD83D\uDE00")", true},
      {"lone high surrogate", R"("\ud800")", false},
      {"high surrogate before text", R"("\ud800x")", false},
      {"high surrogate before a non-surrogate", R"("\ud800\u0041")", false},
      {"lone low surrogate", R"("\udc00")", false},
      {"bad hex digit", R"("\u12G4")", false},
      {"unknown escape", R"("\x")", false},
      {"DEL is accepted raw", "\"\x7F\"", true},
      {"raw control byte", "\"a\x01\"", false},
      {"ill-formed UTF-8", "\"\xED\xA0\x80\"", false},
      {"form feed is not whitespace", "\f1", false},
      {"form feed after the value", "1\f", false},
      {"repeated name", R"({"a":1,"a":2})", false},
      {"repeated name after unescaping", R"({"a":1,"\u0061":2})", false},
      {"repeated name before a malformed value", R"({"a":1,"a":tru})", false},
      {"names in descending order", R"({"z":1,"y":{"b":2,"a":3},"x":4})", true},
      {"number inside 64 arrays", nested(64, "1"), true},
      {"number inside 65 arrays", nested(65, "1"), false},
      {"65 nested empty arrays", nested(65, ""), false},
      {"66 nested empty arrays", nested(66, ""), false},
      {"NUL after the value", "{\"a\":1}\0{\"b\":2}garbage"s, false},
      {"NUL ending a number", "[1\0]"s, false},
      {"NUL inside a literal", "tr\0e"s, false},
      {"NUL alone", "\0"s, false},
      {"empty text", "", false},
      {"trailing comma", "[1,]", false},
      {"missing colon", R"({"a" 1})", false},
      {"trailing data", "{} x", false},
      {"unterminated string", "\"abc", false},
      {"comment", "[1/*c*/]", false},
      {"bad literal", "[nul]", false},
  };
}

class FastReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(FastReaderCases, GivesTheLibraryReadersValueOrError) {
  const Case& c = GetParam();
  const auto mine = outcomeOf([](const std::string& t) { return parseStrictJson(t); }, c.text);
  const auto reference = outcomeOf([](const std::string& t) { return parseStrictJsonByLibrary(t); }, c.text);
  EXPECT_TRUE(identical(mine, reference))
      << "mine: " << (mine.ok ? mine.value.dump() : mine.message)
      << "\nlibrary: " << (reference.ok ? reference.value.dump() : reference.message);
  const auto direct = readJsonFast(c.text);
  // Checked on its own because the value comparisons would still hold if readJsonFast declined
  // every text.
  EXPECT_EQ(direct.has_value(), c.direct);
  if (direct) {
    EXPECT_TRUE(identical(*direct, reference.value));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FastReaderCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores here, and each
                           // name once: "minus zero float" becomes minus_zero_float. Two case
                           // names that differ only in punctuation would collide.
                           for (char ch : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(FastReader, KeepsTheLibrarysNumberKinds) {
  const json value = *readJsonFast("[-0,0,-1,18446744073709551616,-0.0]");
  EXPECT_TRUE(value[0].is_number_integer());
  EXPECT_TRUE(value[1].is_number_unsigned());
  EXPECT_TRUE(value[2].is_number_integer());
  EXPECT_TRUE(value[3].is_number_float());
  // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(value[4].get<double>()));
}

// Two bytes inside a string, every first byte against the second bytes where
// the UTF-8, escape and control-byte rules change. The direct reader takes
// exactly what the library's lexer takes, and reads it the same.
TEST(FastReader, AgreesOnTwoByteStrings) {
  // These 32 second bytes against 256 first bytes give 8192 texts. For example, 0xC2 then 0x80 is
  // a whole UTF-8 character but 0xC1 then 0x80 is not, and a backslash then n is one escape.
  const int edges[] = {0x00, 0x08, 0x1F, 0x20, '"',  '/',  '\\', 'b',  'f',  'n',  'r',  't',  'u',  'x',  0x7E, 0x7F,
                       0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int first = 0; first < 256; ++first) {
    for (int second : edges) {
      // Built from a list of characters, so a zero byte stays in the text and the length is always
      // four.
      const std::string text = {'"', static_cast<char>(first), static_cast<char>(second), '"'};
      const auto direct = readJsonFast(text);
      // The plain library would take "" NUL " as "".
      const bool accepted =
          text.find('\0') == std::string::npos ? json::accept(text) : outcomeOf(parseStrictJsonByLibrary, text).ok;
      // Equality works both ways: declining a text the library accepts fails here too. The bytes
      // are ints, so a failure shows them as numbers.
      ASSERT_EQ(direct.has_value(), accepted) << first << " " << second;
      if (direct) {
        ASSERT_TRUE(identical(*direct, json::parse(text))) << first << " " << second;
      }
    }
  }
}

}  // namespace
}  // namespace wendrel
