#include "bridge/app_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bridge/app_channel.h"
#include "bridge/endpoint.h"
#include "bridge/test_util.h"
#include "standin_app.h"

namespace wendrel {
namespace {

using namespace std::chrono_literals;
using standin::Conversation;
using standin::Options;
using standin::Owner;
using standin::Piece;
using standin::StandinApp;
using standin::StandinUnavailable;

// kAmple is for exchanges that should end for another reason than time, kShort for those meant to
// run out of it.
constexpr auto kAmple = 10s;
constexpr auto kShort = 300ms;

std::string talkTo(const StandinApp& app, const std::string& request = "{}",
                   std::chrono::nanoseconds deadline = kAmple) {
  return outcomeOf([&] { return exchangeWithApp(app.endpoint(), request, deadline); });
}

std::string returned(const std::string& reply) { return "returned: " + reply; }

// Keeps a failure message readable when a reply of megabytes goes wrong.
std::string brief(const std::string& outcome) {
  return outcome.size() <= 200 ? outcome
                               : outcome.substr(0, 200) + "... (" + std::to_string(outcome.size()) + " bytes)";
}

TEST(Deadline, CountsWholeMillisecondsDownAndCapsTheWait) {
  // A default Deadline ends at the clock's epoch, so it has already passed.
  EXPECT_LE(Deadline().millisecondsLeft(1000), 0);
  EXPECT_LE(Deadline(-5ms).millisecondsLeft(1000), -5);
  const Deadline later(10s);
  EXPECT_EQ(later.millisecondsLeft(250), 250);
  const std::int64_t left = later.millisecondsLeft(std::numeric_limits<std::int64_t>::max());
  // The lower bound leaves almost a second for a stall between making the deadline and reading it.
  EXPECT_GT(left, 9'000);
  EXPECT_LE(left, 10'000);
  // Truncated, so a wait never outlasts the deadline.
  EXPECT_LE(Deadline(1999us).millisecondsLeft(1000), 1);
}

TEST(ExchangeWithApp, SendsOneLineAndReturnsOneLine) {
  StandinApp app(Conversation::replyWith("{\"version\":1,\"result\":{}}\n"));
  EXPECT_EQ(talkTo(app, "{\"method\":\"m\"}"), returned("{\"version\":1,\"result\":{}}"));
  EXPECT_EQ(app.requests(), std::vector<std::string>{"{\"method\":\"m\"}\n"});
}

// The exchange demands that the first line feed is also the last byte. For "{}\n{}\n" the first is
// at index 2 while the last byte is at index 5, so the reply is refused rather than cut after its
// first line.
TEST(ExchangeWithApp, TakesExactlyOneLineFromTheReply) {
  const struct {
    const char* name;
    Conversation app;
    std::string outcome;
  } cases[] = {
      {"carriage return stays in the text", Conversation::replyWith("{}\r\n"), returned("{}\r")},
      {"empty line", Conversation::replyWith("\n"), returned("")},
      {"many small pieces",
       Conversation::replyInPieces({{"{\"a\"", 5ms}, {":", 5ms}, {"1", 5ms}, {"}", 5ms}, {"\n", 5ms}}),
       returned("{\"a\":1}")},
      {"line feed in a later piece", Conversation::replyInPieces({{"{}", 0ms}, {"\n", 20ms}}), returned("{}")},
      {"two lines in one read", Conversation::replyWith("{}\n{}\n"), kExtraData},
      {"a byte after the line feed", Conversation::replyWith("{}\nx"), kExtraData},
      {"no line feed before the close", Conversation::replyWith("{}"), kClosed},
      {"close after reading", Conversation::closeAfterReading(), kClosed},
  };
  for (const auto& c : cases) {
    StandinApp app(c.app);
    EXPECT_EQ(talkTo(app), c.outcome) << c.name;
  }
}

// With the line feed a full reply has 8,388,609 bytes, the most that is accepted. The same count
// without a line feed is already one byte too many.
TEST(ExchangeWithApp, LimitsTheReplyTo8MiBBeforeTheLineFeed) {
  const std::string full(kMaxReplyBytes, 'x');
  {
    StandinApp app(Conversation::replyWith(full + "\n"));
    const std::string reply = exchangeWithApp(app.endpoint(), "{}", kAmple);
    EXPECT_TRUE(reply == full) << brief(reply);
    // Growing the buffer never doubles past the limit.
    EXPECT_LE(reply.capacity(), kMaxReplyBytes + 1 + 4096);
  }
  const struct {
    const char* name;
    Conversation app;
  } tooLong[] = {
      {"one byte more", Conversation::replyWith(full + "x\n")},
      // Refused as soon as the limit is passed, without waiting for more.
      {"one byte more, then nothing", Conversation{true, {Piece{full + "x", 0ms}}, true}},
  };
  for (const auto& c : tooLong) {
    StandinApp app(c.app);
    EXPECT_EQ(brief(talkTo(app)), kTooLong) << c.name;
  }
  // A full reply still waiting for its line feed is not too long yet.
  StandinApp app(Conversation::replyWith(full));
  // Exactly kMaxReplyBytes bytes do not exceed the limit, so the exchange reads on and meets the
  // close instead.
  EXPECT_EQ(brief(talkTo(app)), kClosed);
}

TEST(ExchangeWithApp, AppThatClosesAtOnceLeavesTheRequestSubmitted) {
  // A request far larger than any socket or pipe buffer: the write is cut off
  // midway, and must end as an error, not a signal.
  StandinApp app(Conversation::closeAtOnce());
  EXPECT_EQ(talkTo(app, std::string(4 << 20, 'x')), kClosed);
}

TEST(ExchangeWithApp, GivesUpOnASilentAppAtTheDeadline) {
  StandinApp app(Conversation::holdAfterReading());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(talkTo(app, "{}", kShort), kDeadline);
  const auto took = std::chrono::steady_clock::now() - start;
  // The wait is counted in truncated whole milliseconds, so it may end slightly before kShort; the
  // 5 ms allow for that. The upper bound is loose for slow machines.
  EXPECT_GE(took, kShort - 5ms);
  EXPECT_LT(took, kShort + 3s);
  // The whole request arrived although the exchange failed, which is why errors after the first
  // write carry submitted true.
  EXPECT_EQ(app.requests(), std::vector<std::string>{"{}\n"});
}

TEST(ExchangeWithApp, GivesUpOnAWriteTheAppNeverTakes) {
  StandinApp app(Conversation::holdWithoutReading());
  // 4 MiB do not fit in the buffers, so time runs out in the write loop and not while waiting for
  // a reply.
  EXPECT_EQ(talkTo(app, std::string(4 << 20, 'x'), kShort), kDeadline);
}

TEST(ExchangeWithApp, OneDeadlineCoversAllPiecesOfTheReply) {
  // Each piece comes well within the deadline; all of them do not.
  const std::vector<Piece> slow = {{"{", 100ms}, {"}", 100ms}, {" ", 100ms}, {" ", 100ms}, {"\n", 100ms}};
  // The five pauses add up to 500 ms against a deadline of 300 ms. A deadline restarted for each
  // read would let this reply through, since no single pause exceeds 100 ms.
  StandinApp tooSlow(Conversation::replyInPieces(slow));
  EXPECT_EQ(talkTo(tooSlow, "{}", kShort), kDeadline);
  StandinApp inTime(Conversation::replyInPieces(slow));
  EXPECT_EQ(talkTo(inTime, "{}", kAmple), returned("{}  "));
}

TEST(ExchangeWithApp, ReportsAMissingAppAsNotRunning) {
  const std::string endpoint = std::string(kPipePrefix) + "nobody-serves-this";
  EXPECT_EQ(outcomeOf([&] { return exchangeWithApp(endpoint, "{}", kAmple); }), kNotRunning);
}

// The second is spent inside the channel's constructor: openChannel tries again only when sibling
// exchanges hold or have just ended connections, and here there are none. The exchange deadline
// plays no part, as it starts only after connecting.
TEST(ExchangeWithApp, WaitsOneSecondForABusyApp) {
  Options busy;
  busy.busy = true;
  StandinApp app(Conversation::replyWith("{}\n"), busy);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(talkTo(app), kNotRunning);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 5s);
}

TEST(ExchangeWithApp, RefusesAnEndpointOwnedByAnotherAccount) {
  try {
    Options foreign;
    foreign.owner = Owner::foreign;
    StandinApp app(Conversation::replyWith("{}\n"), foreign);
    EXPECT_EQ(talkTo(app), kForeignOwner);
    // The refused connection is recorded once the bridge has closed it:
    // nothing was written.
    EXPECT_EQ(app.waitForRequests(1), std::vector<std::string>{""});
  } catch (const StandinUnavailable& reason) {
    GTEST_SKIP() << reason.what();
  }
}

TEST(ExchangeWithApp, ReportsAnEndpointItMayNotOpen) {
  Options denied;
  denied.denyAccess = true;
  // Wine ignores an access list but not a pipe's direction.
  Options inboundOnly;
  inboundOnly.inboundOnly = true;
  int ran = 0;
  std::string skipped;
  for (const Options& options : {denied, inboundOnly}) {
    try {
      StandinApp app(Conversation::replyWith("{}\n"), options);
      EXPECT_EQ(talkTo(app), kCannotOpen) << (options.denyAccess ? "access denied" : "inbound only");
      EXPECT_TRUE(app.requests().empty());
      ++ran;
    } catch (const StandinUnavailable& reason) {
      // GTEST_SKIP returns from the test at once, so the reasons are collected here and the other
      // variant still gets its turn. The test is skipped only if neither could run.
      skipped += std::string(reason.what()) + "; ";
    }
  }
  if (ran == 0) GTEST_SKIP() << skipped;
}

TEST(ExchangeWithApp, NeverFollowsASeparatorToTheApp) {
  // Windows would resolve both to the stand-in's own pipe.
  StandinApp app(Conversation::replyWith("{}\n"));
  // The bare pipe name, to be reached again through a parent-directory step after the prefix.
  const std::string name = app.endpoint().substr(kPipeNamespace.size());
  for (const std::string& endpoint :
       {std::string(kPipePrefix) + "\\..\\" + name, std::string(kPipePrefix) + "/../" + name}) {
    // checkEndpoint refuses these before any connection is tried.
    EXPECT_EQ(outcomeOf([&] { return exchangeWithApp(endpoint, "{}", kAmple); }), kBadEndpoint) << endpoint;
  }
  EXPECT_EQ(talkTo(app), returned("{}"));
  EXPECT_EQ(app.requests().size(), 1u);
}

}  // namespace
}  // namespace wendrel
