/*
 * Pins the exact text the writer produces, mostly by building a value with the error helpers or
 * the strict reader and comparing its serialised form. It also covers how ill-formed UTF-8 is
 * refused or replaced.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/strict_reader.h"

namespace wendrel {
namespace {

TEST(Writer, JsonRpcErrorForAnUnparsableFrame) {
  EXPECT_EQ(toCompactText(makeJsonRpcError(nullptr, -32700, "Invalid JSON frame")),
            R"({"error":{"code":-32700,"message":"Invalid JSON frame"},"id":null,"jsonrpc":"2.0"})");
}

TEST(Writer, ErrorEnvelopeHasCodeBeforeMessage) {
  EXPECT_EQ(toCompactText(makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool")),
            R"({"error":{"code":"unknown_tool","message":"Unknown Wendrel tool"}})");
}

TEST(Writer, MembersComeOutInNameOrder) {
  // Names sort by byte value, so "B" (0x42) comes before "a" (0x61). Array elements keep their
  // order.
  EXPECT_EQ(toCompactText(parseStrictJson(R"({"z":1,"b":{"y":2,"a":[3,1]},"B":true,"a":null})")),
            R"({"B":true,"a":null,"b":{"a":[3,1],"y":2},"z":1})");
}

TEST(Writer, IdsKeepTheirType) {
  EXPECT_EQ(toCompactText(makeJsonRpcError("17", -32601, "m")["id"]), R"("17")");
  EXPECT_EQ(toCompactText(makeJsonRpcError(17, -32601, "m")["id"]), "17");
  // The id is stored as a number, not as its source text, so the trailing zero of 1.50 is lost.
  EXPECT_EQ(toCompactText(makeJsonRpcError(parseStrictJson("1.50"), -32601, "m")["id"]), "1.5");
  EXPECT_EQ(toCompactText(makeJsonRpcError(json::array({1}), -32601, "m")["id"]), "[1]");
}

TEST(Writer, EscapesControlsOnlyAndKeepsUtf8) {
  EXPECT_EQ(toCompactText(makeErrorEnvelope("c", "a\tb\x1f\xC3\xA9/\x7f\"\\\n")),
            "{\"error\":{\"code\":\"c\",\"message\":\"a\\tb\\u001f\xC3\xA9/\x7f\\\"\\\\\\n\"}}");
}

TEST(Writer, RefusesIllFormedUtf8) {
  EXPECT_THROW(toCompactText(json("bad \xFF byte")), json::type_error);
  EXPECT_THROW(toCompactText(json("cut \xC3")), json::type_error);
}

TEST(Writer, LossyFormReplacesIllFormedUtf8Only) {
  // The single byte FF becomes EF BF BD, which is U+FFFD, and the valid C3 A9 after it is kept.
  EXPECT_EQ(toCompactTextLossy(json("a\xFF\xC3\xA9")), "\"a\xEF\xBF\xBD\xC3\xA9\"");
  EXPECT_EQ(toCompactTextLossy(makeErrorEnvelope("c", "\t")), toCompactText(makeErrorEnvelope("c", "\t")));
}

TEST(Writer, NegativeCodeHasNoDecimalPoint) {
  json reply = makeJsonRpcError(1, -32000, "x");
  EXPECT_TRUE(reply["error"]["code"].is_number_integer());
  EXPECT_EQ(toCompactText(reply["error"]["code"]), "-32000");
}

}  // namespace
}  // namespace wendrel
