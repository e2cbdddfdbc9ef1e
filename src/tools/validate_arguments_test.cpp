/*
 * Runs argument values through validateArguments and compares the whole error message, with an
 * empty string standing for success. The first table takes its schemas from the loaded tool
 * catalog, so its rows depend on the names and limits declared there, and changing one can change
 * the message expected here. The second table carries small schemas of its own to pin the
 * defaults. It is followed by checks on which type of exception a malformed schema raises.
 */
#include "tools/validate_arguments.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "json/strict_reader.h"
#include "tools/catalog.h"

namespace wendrel {
namespace {

// arguments is a std::string because some rows build their text by concatenation; the other two
// fields are plain literals.
struct Case {
  const char* tool;
  std::string arguments;  // JSON text
  const char* error;      // "" when the arguments must pass
};

// Repeats the piece, not a number of bytes: 128 times the two-byte \xC3\xA9 is 256 bytes but 128
// code points, which is what the length limit counts.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Draft update arguments that are valid apart from the number of paths, so only the array limit
// can fail. The comma goes before each element but the first, and a count of 0 gives "paths":[].
std::string paths(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? ",\"p\"" : "\"p\"");
  return R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":0,"paths":[)" + list + "]}";
}

// These must match the messages in validate_arguments.cpp to the letter. A wrong type can share a
// message with a wrong size: kRange also answers 5.0 or "5" where an integer is due, and kArray
// also answers a value that is no array.
const char* const kObject = "Expected an object";
const char* const kString = "Expected string";
const char* const kLength = "String length or content is invalid";
const char* const kRange = "Integer is outside the allowed range";
const char* const kBool = "Expected boolean";
const char* const kArray = "Invalid array length";
const char* const kChoice = "Value is not an allowed choice";

// A row with two faults pins which one is reported. In {"Limit":1,"cursor":""} the capital L
// (0x4C) sorts before c (0x63), so Limit is named before cursor is looked at. In
// {"limit":0,"zzz":1} limit comes first, so the range message wins over the unknown name. A number
// for language gives the string message, since the type is checked before the choices. The four
// bytes F0 9F 98 80 hold three continuation bytes and count as one code point.
const Case kCases[] = {
    // Order of checks: required names first, then members in byte order.
    {"wendrel_peer_trust_set", "{}", "Missing required argument: requestId"},
    {"wendrel_peer_trust_set",
     R"({"requestId":"r","peerId":"p","decision":"verify","expectedIdentity":"i","extra":1})",
     "Unknown argument: extra"},
    {"wendrel_peers_list", R"({"bogus":1,"limit":0})", "Unknown argument: bogus"},
    {"wendrel_peers_list", R"({"limit":0,"zzz":1})", kRange},
    {"wendrel_peers_list", R"({"Limit":1,"cursor":""})", "Unknown argument: Limit"},
    {"wendrel_peer_trust_get", R"({"peerId":null})", kString},
    {"wendrel_message_send", R"({"peerId":"p","text":"t"})", "Missing required argument: requestId"},
    // Integers.
    {"wendrel_peers_list", R"({"limit":1})", ""},
    {"wendrel_peers_list", R"({"limit":100})", ""},
    {"wendrel_peers_list", R"({"limit":0})", kRange},
    {"wendrel_peers_list", R"({"limit":101})", kRange},
    {"wendrel_peers_list", R"({"limit":-1})", kRange},
    {"wendrel_peers_list", R"({"limit":5.0})", kRange},
    {"wendrel_peers_list", R"({"limit":"5"})", kRange},
    {"wendrel_peers_list", R"({"limit":18446744073709551615})", kRange},
    {"wendrel_draft_discard", R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":0})", ""},
    {"wendrel_draft_discard", R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":2147483647})", ""},
    {"wendrel_draft_discard", R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":2147483648})", kRange},
    {"wendrel_events_wait", R"({"timeoutMs":0})", ""},
    {"wendrel_events_wait", R"({"timeoutMs":25000})", ""},
    {"wendrel_events_wait", R"({"timeoutMs":25001})", kRange},
    // Strings: length in code points, U+0000 refused.
    {"wendrel_request_get", R"({"requestId":""})", kLength},
    {"wendrel_request_get", "{\"requestId\":\"" + repeat("a", 128) + "\"}", ""},
    {"wendrel_request_get", "{\"requestId\":\"" + repeat("a", 129) + "\"}", kLength},
    {"wendrel_request_get", "{\"requestId\":\"" + repeat("\xC3\xA9", 128) + "\"}", ""},
    {"wendrel_request_get", "{\"requestId\":\"" + repeat("\xC3\xA9", 129) + "\"}", kLength},
    {"wendrel_request_get", "{\"requestId\":\"\xF0\x9F\x98\x80\"}", ""},
    {"wendrel_request_get", R"({"requestId":"a\u0000b"})", kLength},
    {"wendrel_request_get", R"({"requestId":"a\u0001\tb"})", ""},
    {"wendrel_request_get", R"({"requestId":"   "})", ""},
    {"wendrel_draft_update", R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":0,"text":""})", ""},
    {"wendrel_message_send", R"({"requestId":"r","peerId":"p","text":""})", kLength},
    // Arrays.
    {"wendrel_draft_update", paths(64), ""},
    {"wendrel_draft_update", paths(65), kArray},
    {"wendrel_draft_update", paths(0), ""},
    {"wendrel_draft_update", R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":0,"paths":"p"})", kArray},
    {"wendrel_draft_update", R"({"requestId":"r","draftId":"d","clientId":"c","expectedRevision":0,"paths":[""]})", kLength},
    // Booleans and enumerations.
    {"wendrel_settings_update", R"({"requestId":"r","notifications":false})", ""},
    {"wendrel_settings_update", R"({"requestId":"r","notifications":1})", kBool},
    {"wendrel_settings_update", R"({"requestId":"r","notifications":"true"})", kBool},
    {"wendrel_settings_update", R"({"requestId":"r","language":"zh-CN"})", ""},
    {"wendrel_settings_update", R"({"requestId":"r","language":"EN"})", kChoice},
    {"wendrel_settings_update", R"({"requestId":"r","language":""})", kChoice},
    {"wendrel_settings_update", R"({"requestId":"r","language":5})", kString},
    // The arguments value itself.
    {"wendrel_status", "null", kObject},
    {"wendrel_status", "[]", kObject},
    {"wendrel_status", "\"x\"", kObject},
    {"wendrel_status", "7", kObject},
    {"wendrel_status", "{}", ""},
    {"wendrel_status", R"({"a":1})", "Unknown argument: a"},
    {"wendrel_settings_get", R"({"x":null})", "Unknown argument: x"},
    {"wendrel_diagnostics_get", "{}", ""},
    {"wendrel_request_get", "{\"requestId\":\"r\",\"\xC3\xA9\":1}", "Unknown argument: \xC3\xA9"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// The cut at 80 bytes keeps the long generated rows readable in the test list.
void PrintTo(const Case& c, std::ostream* out) { *out << c.tool << " " << c.arguments.substr(0, 80); }

// The catalog is static so that it is loaded once before the first row and shared read-only by the
// rest; the suite owns it and deletes it after the last one.
class Validation : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { catalog_ = new ToolCatalog(loadToolCatalog()); }
  static void TearDownTestSuite() { delete catalog_; }
  static const ToolCatalog* catalog_;
};
const ToolCatalog* Validation::catalog_ = nullptr;

TEST_P(Validation, ReportsTheFirstViolationExactly) {
  const Case& c = GetParam();
  const json* tool = findTool(*catalog_, c.tool);
  // Ends the test here when the catalog lacks the tool, because the pointer is dereferenced below.
  ASSERT_NE(tool, nullptr);
  // Parsed outside the try, so a row with unreadable JSON fails the test instead of having its
  // parse error compared with the expected message.
  const json arguments = parseStrictJson(c.arguments);
  std::string error;
  // error stays empty unless a violation is thrown. The JSON library's exceptions do not derive
  // from std::runtime_error, so a defect in a catalog schema escapes this catch and fails the
  // test.
  try {
    validateArguments(arguments, tool->at("inputSchema"));
  } catch (const std::runtime_error& failure) {
    error = failure.what();
  }
  EXPECT_EQ(error, c.error) << c.tool << " " << c.arguments.substr(0, 200);
}

// Each row becomes a test of its own, numbered by its place in the table from 0, so inserting a
// row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, Validation, ::testing::ValuesIn(kCases));

struct SchemaCase {
  const char* value;
  const char* schema;
  const char* error;
};

// Schema keywords with their defaults, and malformed schemas.
TEST(ValidateArguments, DefaultsAndSchemaDefects) {
  // Without limits an integer may run from 0 to 2147483647, so -1 and 2147483648 fall just
  // outside. An empty array passes without items, which is looked up only for an element. An empty
  // enum allows nothing, while 1 matches the choice 1.0 because the library compares integers and
  // floats by value.
  const SchemaCase cases[] = {
      {"0", R"({"type":"integer"})", ""},
      {"-1", R"({"type":"integer"})", "Integer is outside the allowed range"},
      {"2147483648", R"({"type":"integer"})", "Integer is outside the allowed range"},
      {"[1,2]", R"({"type":"array","maxItems":1,"items":{"type":"integer"}})", "Invalid array length"},
      {"[]", R"({"type":"array"})", ""},
      {"{}", R"({"type":"object","properties":{}})", ""},
      {"1", R"({"type":"number"})", "Unsupported catalog schema"},
      {"1", R"({"type":"integer","enum":[]})", "Value is not an allowed choice"},
      {"1", R"({"type":"integer","enum":[1.0]})", ""},
      {"\"\"", R"({"type":"string","maxLength":0})", ""},
  };
  for (const SchemaCase& c : cases) {
    std::string error;
    try {
      validateArguments(json::parse(c.value), json::parse(c.schema));
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, c.error) << c.value << " against " << c.schema;
  }
  // at("type") raises out_of_range for an absent key; the next line has the key with a number in
  // it, which fails as a type_error when read as a string.
  EXPECT_THROW(validateArguments(json(1), json::parse("{}")), json::out_of_range);
  EXPECT_THROW(validateArguments(json(1), json::parse(R"({"type":1})")), json::type_error);
  // properties is looked up before the loop over the members, so its absence is raised even for an
  // empty object.
  EXPECT_THROW(validateArguments(json::parse("{}"), json::parse(R"({"type":"object"})")), json::out_of_range);
  // One element is enough to need items, unlike the empty array in the table above.
  EXPECT_THROW(validateArguments(json::parse("[1]"), json::parse(R"({"type":"array"})")), json::out_of_range);
  // A schema that is an array has no members to look up by name, so at("type") raises type_error
  // rather than out_of_range.
  EXPECT_THROW(validateArguments(json(1), json::parse(R"([{"type":"integer"}])")), json::type_error);
  // "x" holds no NUL, so the check goes on to read minLength, and converting the string "1" to a
  // number throws.
  EXPECT_THROW(validateArguments(json("x"), json::parse(R"({"type":"string","minLength":"1"})")), json::type_error);
  // A keyword is read only when the check needs it, as a lookup by name would be.
  EXPECT_THROW(validateArguments(json(std::string(1, '\0')), json::parse(R"({"type":"string","minLength":"1"})")),
               std::runtime_error);
}

}  // namespace
}  // namespace wendrel
