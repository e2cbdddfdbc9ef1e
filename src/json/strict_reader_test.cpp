/*
 * Checks parseStrictJson from two sides. A shared corpus runs through two parameterised tests: one
 * compares each outcome with the expected success or error, the other compares it with
 * callbackParse on the same text. Separate tests then cover the built value, the exact messages
 * for NUL bytes, and parses that follow a failed one. A row added to the corpus is picked up by
 * both parameterised tests.
 */
#include "json/strict_reader.h"

#include "callback_parse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace wendrel {
namespace {

// Repeats open depth times, then inner, then close depth times: nested(2, "[", "1", "]") gives
// [[1]]. Depth counts only the wrappers, so a container passed as inner adds one more level.
std::string nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

using testing::callbackParse;
using testing::outcomeOf;
using Outcome = testing::ParseOutcome;

// Expected texts of the two errors the reader adds to the library's own. Neither starts with '[',
// which is how the test below tells them from library messages.
const std::string kTooDeep = "JSON nesting exceeds limit";
const std::string kDuplicate = "Duplicate JSON key";

// One input with its expected outcome. The name also becomes the test's name, so two rows must
// still differ once punctuation and blanks have turned into underscores.
struct Case {
  std::string name;
  std::string text;
  std::string error;  // empty: must parse; otherwise the exact message or a prefix "[json.exception"
};

std::vector<Case> corpus() {
  using namespace std::string_literals;
  // The depth rows sit on both sides of the limit. With 65 empty arrays the innermost lies inside
  // 64 others and passes; a 66th lies inside 65 and fails. An empty object inside 64 objects
  // passes, but giving it a member puts that member inside 65. Rows with a NUL byte need an
  // explicit length or the s suffix, since a plain literal would be cut at the NUL when converted
  // to a string.
  return {
      {"65 nested empty arrays", nested(65, "[", "", "]"), ""},
      {"66 nested arrays", nested(66, "[", "", "]"), kTooDeep},
      {"empty object inside 64 objects", nested(64, "{\"a\":", "{}", "}"), ""},
      {"member inside an object at depth 64", nested(64, "{\"a\":", "{\"b\":1}", "}"), kTooDeep},
      {"number inside 64 arrays", nested(64, "[", "1", "]"), ""},
      {"number inside 65 arrays", nested(65, "[", "1", "]"), kTooDeep},
      {"string inside 65 arrays", nested(65, "[", "\"x\"", "]"), kTooDeep},
      {"top-level number", "42", ""},
      {"top-level string", "\"s\"", ""},
      {"top-level literals", " true ", ""},
      {"top-level null", "null", ""},
      {"duplicate name", R"({"a":1,"a":2})", kDuplicate},
      {"duplicate after unescaping", R"({"a":1,"\u0061":2})", kDuplicate},
      {"names differing in case", R"({"a":1,"A":2})", ""},
      {"duplicate before a malformed value", R"({"a":1,"a":tru})", kDuplicate},
      {"same name in nested object", R"({"a":{"a":{"a":1}}})", ""},
      {"same name in sibling array elements", R"([{"a":1},{"a":2}])", ""},
      {"same name after a nested object closes", R"({"a":{"b":1},"b":2})", ""},
      {"duplicate in inner object", R"({"x":[{"k":1,"k":1}]})", kDuplicate},
      {"trailing whitespace", "{}\r\n\t ", ""},
      {"trailing data", "{} x", "[json.exception.parse_error"},
      {"two values", "{}{}", "[json.exception.parse_error"},
      {"line comment", "{} // c", "[json.exception.parse_error"},
      {"block comment", "/* c */ {}", "[json.exception.parse_error"},
      {"empty text", "", "[json.exception.parse_error"},
      {"whitespace only", " \n ", "[json.exception.parse_error"},
      {"BOM at start", "\xEF\xBB\xBF{\"a\":1}", ""},
      {"BOM after whitespace", " \xEF\xBB\xBF{}", "[json.exception.parse_error"},
      {"ill-formed UTF-8", "\"\xC3\x28\"", "[json.exception.parse_error"},
      {"control character in string", "\"a\tb\"", "[json.exception.parse_error"},
      {"number out of range", "1e400", "[json.exception.out_of_range"},
      {"big unsigned", "18446744073709551615", ""},
      {"negative and float", "[-9223372036854775808,1.5e3,-0.0]", ""},
      {"unterminated object", R"({"a":1)", "[json.exception.parse_error"},
      {"NUL byte", std::string("[1,\0]", 5), "[json.exception.parse_error"},
      {"NUL then a second value", "{\"a\":1}\0{\"b\":2}garbage"s, "[json.exception.parse_error.101]"},
      {"NUL ending a number", "1\0"s, "[json.exception.parse_error.101]"},
      {"NUL inside a string", "\"a\0\""s, "[json.exception.parse_error.101]"},
      {"escapes", R"({"t":"\t\u00e9\ud83d\ude00\/"})", ""},
  };
}

// GoogleTest finds this overload by argument-dependent lookup and shows the name for a failing
// parameter instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StrictReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(StrictReaderCases, ParsesOrFailsWithTheExactMessage) {
  const Case& c = GetParam();
  Outcome outcome = outcomeOf(parseStrictJson, c.text);
  if (c.error.empty()) {
    EXPECT_TRUE(outcome.ok) << outcome.message;
  } else {
    // An assertion that ends the test, because the message and type checks below make sense only
    // for a failed parse.
    ASSERT_FALSE(outcome.ok);
    // Only as many characters as the expectation holds are compared, so
    // "[json.exception.parse_error" matches whatever id, position and detail follow.
    EXPECT_EQ(outcome.message.substr(0, c.error.size()), c.error);
    if (c.error[0] != '[') {
      // Compares the exact type's name, so an exception class derived from std::runtime_error
      // would not pass.
      EXPECT_EQ(outcome.type, typeid(std::runtime_error).name());
    }
  }
}

TEST_P(StrictReaderCases, AgreesWithTheCallbackForm) {
  const Case& c = GetParam();
  if (c.text.find('\0') != std::string::npos) GTEST_SKIP() << "the callback form stops reading at a NUL byte";
  Outcome mine = outcomeOf(parseStrictJson, c.text);
  Outcome reference = outcomeOf(callbackParse, c.text);
  EXPECT_EQ(mine.ok, reference.ok);
  EXPECT_EQ(mine.value, reference.value);
  EXPECT_EQ(mine.type, reference.type);
  EXPECT_EQ(mine.message, reference.message);
}

INSTANTIATE_TEST_SUITE_P(Corpus, StrictReaderCases, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // GoogleTest wants names of letters, digits and underscores:
                           // "ill-formed UTF-8" becomes "ill_formed_UTF_8". The cast is needed
                           // because std::isalnum is undefined for negative char values.
                           for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(StrictReader, BuildsTheWholeValue) {
  json value = parseStrictJson(R"({"b":[1,-2,3.5,"x",null,true],"a":{"c":{}},"d":18446744073709551615})");
  // Objects are kept sorted by name, so the different member order in the two texts does not
  // matter.
  EXPECT_EQ(value, json::parse(R"({"a":{"c":{}},"b":[1,-2,3.5,"x",null,true],"d":18446744073709551615})"));
  // The library's equality compares numbers across kinds, with 1 equal to 1.0, so the number kinds
  // need checks of their own.
  EXPECT_TRUE(value["d"].is_number_unsigned());
  EXPECT_TRUE(value["b"][1].is_number_integer());
}

// The library's lexer took a NUL byte for the end of the input and accepted
// whatever came before it. Now it is an unexpected character where it stands.
TEST(StrictReader, RefusesANulByteWhereItStands) {
  using namespace std::string_literals;
  const std::string prefix = "[json.exception.parse_error.101] parse error at ";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"a\":1}\0{\"b\":2}garbage"s,
       "line 1, column 8: syntax error while parsing value - invalid literal; last read: '1}<U+0000>'; "
       "expected end of input"},
      {"1\0"s,
       "line 1, column 2: syntax error while parsing value - invalid literal; last read: '1<U+0000>'; "
       "expected end of input"},
      {"[1,\0]"s, "line 1, column 4: syntax error while parsing value - invalid literal; last read: '1,<U+0000>'"},
      {"\0"s, "line 1, column 1: syntax error while parsing value - invalid literal; last read: '<U+0000>'"},
      {"{\"a\":\"x\\\"\"}\n\0"s,
       "line 2, column 1: syntax error while parsing value - invalid literal; last read: '\"x\\\"\"}<U+000A><U+0000>'; "
       "expected end of input"},
      {"\"a\0\""s,
       "line 1, column 3: syntax error while parsing value - invalid string: control character U+0000 (NUL) "
       "must be escaped to \\u0000; last read: '\"a<U+0000>'"},
  };
  for (const auto& c : cases) {
    try {
      (void)parseStrictJson(c.text);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test through GoogleTest.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const json::parse_error& error) {
      EXPECT_EQ(error.what(), prefix + c.message);
    }
  }
}

TEST(StrictReader, StartsEachParseWithNoNamesSeen) {
  // The text has both a repeated name and a missing end. The library's parse_error does not derive
  // from std::runtime_error, so this passes only if the duplicate is reported first.
  EXPECT_THROW(parseStrictJson(R"({"a":1,"a":)"), std::runtime_error);
  EXPECT_NO_THROW(parseStrictJson(R"({"a":1})"));
  // Stops with two objects still open and "z" already read. The next parse uses "z" again and
  // would be refused if names outlived the failure.
  EXPECT_THROW(parseStrictJson(R"({"k":{"z":1,)"), json::parse_error);
  EXPECT_NO_THROW(parseStrictJson(R"({"z":1})"));
}

}  // namespace
}  // namespace wendrel
