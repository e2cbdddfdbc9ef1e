#include "bridge/endpoint.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "bridge/scoped_handle.h"  // windows.h, as the transport includes it
#endif

#include <string>

#include "bridge/app_exchange.h"
#include "bridge/test_util.h"

namespace wendrel {
namespace {

const std::string kPrefix = "\\\\.\\pipe\\Wendrel.Agent.";

std::string checked(const std::string& endpoint) {
  return outcomeOf([&] {
    checkEndpoint(endpoint);
    return "accepted";
  });
}

TEST(CheckEndpoint, RefusesAnythingButAWendrelPipeName) {
  const struct {
    std::string endpoint;
    std::string outcome;
  } cases[] = {
      {"", kBadEndpoint},
      {"Wendrel.Agent.x", kBadEndpoint},
      {"\\\\.\\pipe\\Wendrel.Agent", kBadEndpoint},
      {"\\\\.\\PIPE\\Wendrel.Agent.x", kBadEndpoint},
      {"\\\\.\\pipe\\wendrel.agent.x", kBadEndpoint},
      {" \\\\.\\pipe\\Wendrel.Agent.x", kBadEndpoint},
      {"//./pipe/Wendrel.Agent.x", kBadEndpoint},
      {kPrefix, "returned: accepted"},
      {kPrefix + "x", "returned: accepted"},
      {kPrefix + "caf\xC3\xA9", "returned: accepted"},
      // A separator after the prefix could reach any device or file once
      // Windows resolves "..".
      {kPrefix + "\\..\\..\\C:\\file", kBadEndpoint},
      {kPrefix + "/../other", kBadEndpoint},
      {kPrefix + "a\\b", kBadEndpoint},
      {kPrefix + "a/", kBadEndpoint},
      // The separator is looked for before the encoding.
      {kPrefix + "\xFF/", kBadEndpoint},
      {kPrefix + "\xFF", kBadEncoding},
      {"\xFF", kBadEndpoint},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked(c.endpoint), c.outcome) << c.endpoint;
  }
}

TEST(IsValidUtf8, MatchesTheStrictWindowsDecoder) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong two-byte form
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},  // continuation without a lead
      {"\xC3", false},  // cut short at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},  // lead followed by ASCII
      {"\xE2\x28\xA1", false},
      {"\xE2\x82\x28", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
#ifdef _WIN32
    // The decoder the transport converts with must agree. It refuses an empty
    // input whatever it holds, so that row has nothing to compare.
    if (!c.text.empty()) {
      const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.text.data(),
                                            static_cast<int>(c.text.size()), nullptr, 0);
      EXPECT_EQ(units != 0, c.valid) << "MultiByteToWideChar on " << testing::PrintToString(c.text);
    }
#endif
  }
}

TEST(ExchangeWithApp, ChecksTheEndpointBeforeConnecting) {
  EXPECT_EQ(outcomeOf([] { return exchangeWithApp(kPrefix + "\xC0\x80", "{}", kExchangeDeadline); }), kBadEncoding);
  EXPECT_EQ(outcomeOf([] { return exchangeWithApp("Wendrel.Agent.x", "{}", kExchangeDeadline); }), kBadEndpoint);
}

}  // namespace
}  // namespace wendrel
