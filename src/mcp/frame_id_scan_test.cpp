/*
 * Feeds lines to the id scanner and compares its answer, dumped as JSON text, with an expected
 * one. A table pairs each line with its id, and one parameterized test runs each entry whole, cut
 * into three pieces at every pair of places, and byte by byte, since the answer must not depend on
 * where the input is split. A fresh scanner serves each run, because its state carries over from
 * one feed to the next. A separate test checks the longest id token that is kept.
 */
#include "mcp/frame_id_scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {
namespace {

// The id as JSON text, which also tells an unsigned from a signed or a float.
std::string idOf(std::initializer_list<std::string_view> pieces) {
  FrameIdScan scan;
  for (std::string_view piece : pieces) scan.feed(piece);
  return scan.id().dump();
}

// The line is an owned string, so it can hold a NUL byte, and the views cut from it stay valid as
// long as the parameter does.
struct Case {
  std::string name;
  std::string line;
  std::string id;  // as JSON text; "null" for none
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct
// as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
  using namespace std::string_literals;
  // Expected ids are in dump's spelling, not the line's: 1.5e3 comes back as 1500.0.
  // 18446744073709551615 is 2^64-1 and still fits an unsigned integer, while -9223372036854775809
  // is one below the signed minimum and so turns into a float. The s suffix on the last entry
  // keeps its NUL; a plain literal would end the line right after the a.
  return {
      {"id first", R"({"id":7,"jsonrpc":"2.0","method":"ping"})", "7"},
      {"id last", R"({"jsonrpc":"2.0","method":"ping","id":"last"})", R"("last")"},
      {"whitespace around every token", " \t{ \"id\" :\r\"w\" , \"a\" : [ ] } \r", R"("w")"},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":1}", "1"},
      {"mark after whitespace", " \xEF\xBB\xBF{\"id\":1}", "null"},
      {"cut mark", "\xEF\xBB{\"id\":1}", "null"},
      {"only inside params", R"({"params":{"id":1,"x":[{"id":2}]},"method":"m"})", "null"},
      {"after params that hold one", R"({"params":{"id":1,"x":[[],{}]},"id":2})", "2"},
      {"after brackets inside strings", R"({"a":["]}",{"b":"}\"]"}],"c":"{[","id":3})", "3"},
      {"inside a string value", R"({"text":"\"id\":5","method":"m"})", "null"},
      {"inside a name", R"({"\"id\":5":1})", "null"},
      {"names that only start or end alike", R"({"idx":1,"i":2,"xid":3,"":4})", "null"},
      {"after names that only start alike", R"({"idx":1,"i":2,"id":4})", "4"},
      {"string with escapes", R"({"id":"a\u00e9\"b\/"})", "\"a\xC3\xA9\\\"b/\""},
      {"string ending in an escaped backslash", R"({"id":"x\\","y":"\\"})", R"("x\\")"},
      {"surrogate pair", R"({"id":"\ud83d\ude00"})", "\"\xF0\x9F\x98\x80\""},
      {"empty string", R"({"id":""})", R"("")"},
      {"lone surrogate", R"({"id":"\ud800"})", "null"},
      {"unknown escape", R"({"id":"\x"})", "null"},
      {"ill-formed UTF-8", "{\"id\":\"\xFF\"}", "null"},
      {"raw control byte", "{\"id\":\"\x01\"}", "null"},
      {"zero", R"({"id":0})", "0"},
      {"negative", R"({"id":-12,"m":1})", "-12"},
      {"float", R"({"id":1.5e3})", "1500.0"},
      {"minus zero float", R"({"id":-0.0})", "-0.0"},
      {"largest unsigned", R"({"id":18446744073709551615})", "18446744073709551615"},
      {"below the signed range", R"({"id":-9223372036854775809})", "-9.223372036854776e+18"},
      {"number before whitespace", "{\"id\":5 \t}", "5"},
      {"overflowing float", R"({"id":1e400})", "null"},
      {"leading zero", R"({"id":01})", "null"},
      {"lone minus", R"({"id":-})", "null"},
      {"null id", R"({"id":null,"method":"m"})", "null"},
      {"true id", R"({"id":true})", "null"},
      {"object id holding an id", R"({"id":{"id":1}})", "null"},
      {"array id", R"({"id":[1]})", "null"},
      {"absent", R"({"jsonrpc":"2.0","method":"ping"})", "null"},
      {"empty object", "{}", "null"},
      {"repeated right after a number", R"({"id":1,"id":2})", "null"},
      {"repeated later", R"({"id":"a","x":0,"id":"a"})", "null"},
      {"repeated after a null", R"({"id":null,"id":1})", "null"},
      {"top-level array", R"([{"id":1}])", "null"},
      {"top-level string", R"("{\"id\":1}")", "null"},
      {"leading junk", R"(x{"id":1})", "null"},
      {"NUL in the string", "{\"id\":\"a\0\"}"s, "null"},
  };
}

class FrameIdScanCases : public ::testing::TestWithParam<Case> {};

TEST_P(FrameIdScanCases, FindsTheTopLevelIdHoweverTheLineIsCut) {
  const Case& c = GetParam();
  const std::string_view line = c.line;
  EXPECT_EQ(idOf({line}), c.id);
  // Both bounds include the line's ends, so empty pieces are fed too. The two bytes of {} give six
  // pairs: 0-0, 0-1, 0-2, 1-1, 1-2 and 2-2.
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    for (std::size_t second = cut; second <= line.size(); ++second) {
      const std::string found = idOf({line.substr(0, cut), line.substr(cut, second - cut), line.substr(second)});
      // Stops at the first bad cut, as one fault would otherwise be reported for many pairs.
      if (found != c.id) {
        ADD_FAILURE() << "cut at " << cut << " and " << second << ": " << found;
        return;
      }
    }
  }
  FrameIdScan bytes;
  // The view points at the loop's own copy of the byte, which is gone by the next turn, so feed
  // must keep its own copy of what it needs later.
  for (char byte : line) bytes.feed(std::string_view(&byte, 1));
  EXPECT_EQ(bytes.id().dump(), c.id) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameIdScanCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, so "id
                           // first" becomes id_first. Two cases whose names differ only in
                           // punctuation would clash.
                           std::string name;
                           for (char ch : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(FrameIdScan, KeepsAnIdOnlyUpToTheCaptureLimit) {
  // Tokens of the limit exactly, and one byte more, whose values the reader takes.
  const std::size_t limit = FrameIdScan::kCaptureLimit;
  // The two quotes count toward the limit: 4094 letters and 2 quotes make 4096 bytes.
  const std::string text(limit - 2, 't');
  // Also 4096 bytes, "1." and 4094 zeros, yet its value is plain 1.0, so only the token's length
  // can turn the longer one into null.
  const std::string number = "1." + std::string(limit - 2, '0');
  EXPECT_EQ(idOf({"{\"id\":\"" + text + "\"}"}), "\"" + text + "\"");
  EXPECT_EQ(idOf({"{\"id\":\"" + text + "t\"}"}), "null");
  EXPECT_EQ(idOf({"{\"id\":" + number + "}"}), "1.0");
  EXPECT_EQ(idOf({"{\"id\":" + number + "0}"}), "null");
  // Past the id, a line goes on as long as it likes.
  EXPECT_EQ(idOf({"{\"id\":\"" + text + "\",\"p\":\"" + std::string(3 * limit, 'p') + "\"}"}), "\"" + text + "\"");
}

}  // namespace
}  // namespace wendrel
