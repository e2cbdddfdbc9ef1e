// What tests of cancelled and abandoned calls rely on: a client that ends a
// connection the stand-in still holds is seen doing so, on both platforms.
#include "standin_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// A responder that takes its time sees its client give up, and otherwise
// answers once its wait is over.
TEST(StandinApp, LetsAPatientResponderWatchItsClient) {
  const struct {
    const char* name;
    std::chrono::milliseconds wait;
    std::chrono::milliseconds clientDeadline;
    standin::Watch seen;
    std::size_t clientCloses;
  } cases[] = {
      {"client gives up first", 60s, 300ms, standin::Watch::clientClosed, 1},
      {"wait over first", 300ms, 10s, standin::Watch::timeUp, 0},
  };
  for (const auto& c : cases) {
    std::promise<standin::Watch> seen;
    StandinApp app([&](const std::string&, const standin::WatchClient& watch) {
      seen.set_value(watch(c.wait));
      return std::string("{\"x\":1}\n");
    });
    try {
      EXPECT_EQ(exchangeWithApp(app.endpoint(), "{}", c.clientDeadline), "{\"x\":1}") << c.name;
    } catch (const ChannelError&) {
      EXPECT_EQ(c.seen, standin::Watch::clientClosed) << c.name;
    }
    auto outcome = seen.get_future();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << c.name;
    EXPECT_EQ(outcome.get(), c.seen) << c.name;
    EXPECT_EQ(app.clientCloses(), c.clientCloses) << c.name;
  }
}

}  // namespace
}  // namespace wendrel
