#include "json/compact_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/strict_reader.h"
#include "json/writer.h"

namespace wendrel {
namespace {

std::string nested(int containers, const std::string& inner = "") {
  return std::string(containers, '[') + inner + std::string(containers, ']');
}

TEST(CompactText, TakesOnlyTheWritersOwnText) {
  const struct {
    std::string text;
    bool compact;
  } cases[] = {
      {"{}", true},
      {"[]", true},
      {R"({"a":[1,-2,0,true,false,null,"x"],"b":{"c":{}}})", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},  // read as a float
      {"-9223372036854775808", true},
      {"-9223372036854775809", false},
      {"-0", false},  // written as 0
      {"01", false},
      {"1.5", false},
      {"1e2", false},
      {"-", false},
      {"\"caf\xC3\xA9 \x7F\"", true},
      {R"("\" \\ \b \f \n \r \t \u0000 \u001f \u000b")", true},
      {R"("\/")", false},
      {R"("\u001F")", false},  // upper-case hex
      {R"("\u000a")", false},  // written as \n
      {R"("\u0020")", false},
      {R"("\ud83d\ude00")", false},
      {"\"\xC3\"", false},  // ill-formed UTF-8
      {std::string("\"a\0b\"", 5), false},
      {"\"\t\"", false},
      {R"({"b":1,"a":2})", false},  // not in name order
      {R"({"a":1,"a":2})", false},
      {R"({"\u0061":1})", false},  // a name with an escape
      {R"({"a":1,"ab":2,"b":3})", true},
      {R"({"a" :1})", false},
      {"{\"a\":1} ", false},
      {" {}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{}{}", false},
      {"{", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"", false},
      {"tru", false},
      {nested(64), true},
      {nested(65), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCompactText(c.text), c.compact) << c.text;
    // Whatever passes reads and writes back to the same bytes.
    if (c.compact) {
      EXPECT_EQ(toCompactText(parseStrictJson(c.text)), c.text);
    }
  }
  // Inside a larger text, the containers around it count towards the limit:
  // a value inside at most 64 in all.
  EXPECT_TRUE(isCompactText(nested(63, "1"), nullptr, 1));
  EXPECT_FALSE(isCompactText(nested(64, "1"), nullptr, 1));
  EXPECT_FALSE(isCompactText(nested(64), nullptr, 1));
}

TEST(CompactText, NamesTheMembersOfAnObject) {
  std::vector<std::string_view> names{"stale"};
  EXPECT_TRUE(isCompactText(R"({"error":{"x":1},"result":[]})", &names));
  EXPECT_EQ(names, (std::vector<std::string_view>{"error", "result"}));
  EXPECT_TRUE(isCompactText("[1]", &names));
  EXPECT_TRUE(names.empty());
  names = {"stale"};
  EXPECT_FALSE(isCompactText(R"({"b":1,"a":2})", &names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace wendrel
