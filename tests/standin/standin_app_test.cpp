// What tests of cancelled and abandoned calls rely on: a client that ends a
// connection the stand-in still holds is seen doing so, on both platforms.
#include "standin_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge/app_exchange.h"
#include "bridge/channel_error.h"

namespace wendrel {
namespace {

using namespace std::chrono_literals;
using standin::Conversation;
using standin::Piece;
using standin::StandinApp;
using Clock = std::chrono::steady_clock;

TEST(StandinApp, SeesTheClientEndAConnectionItHolds) {
  const struct {
    const char* name;
    Conversation conversation;
  } cases[] = {
      {"held after reading", Conversation::holdAfterReading()},
      {"held after a reply without its line feed", Conversation{true, {Piece{"{}", 0ms}}, true}},
      // Far longer than the test may wait: only the client's end can stop it.
      {"pausing before the reply", Conversation::replyAfter(60s, "{}\n")},
  };
  for (const auto& c : cases) {
    StandinApp app(c.conversation);
    // The client gives up at its deadline, which closes its end.
    EXPECT_THROW(exchangeWithApp(app.endpoint(), "{}", 300ms), ChannelError) << c.name;
    const auto closed = Clock::now();
    EXPECT_EQ(app.waitForClientCloses(1), 1u) << c.name;
    EXPECT_LT(Clock::now() - closed, 5s) << c.name;
    EXPECT_EQ(app.requests(), std::vector<std::string>{"{}\n"}) << c.name;
  }
}

TEST(StandinApp, RepliesAfterThePauseToAClientThatWaits) {
  StandinApp app(Conversation::replyAfter(300ms, "{\"x\":1}\n"));
  const auto start = Clock::now();
  EXPECT_EQ(exchangeWithApp(app.endpoint(), "{}", 10s), "{\"x\":1}");
  EXPECT_GE(Clock::now() - start, 300ms);
  // The stand-in closed first; that is no end by the client.
  EXPECT_EQ(app.clientCloses(), 0u);
}

}  // namespace
}  // namespace wendrel
