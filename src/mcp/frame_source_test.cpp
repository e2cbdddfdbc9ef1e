#include "mcp/frame_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "mcp/stdio_framing.h"
#include "session_pipes.h"

namespace wendrel {
namespace {

using Status = FrameSource::Status;
using std::chrono::milliseconds;

FrameSource::Clock::time_point after(milliseconds wait) { return FrameSource::Clock::now() + wait; }

TEST(FrameSource, ATimedOutWaitKeepsTheFrameBeingReadForTheNextCall) {
  testing::SessionPipes pipes;
  FrameSource source(pipes.in);
  std::string frame;
  EXPECT_EQ(source.next(frame, after(milliseconds(20))), Status::timedOut);
  // Half a line: the read under way goes on past the next time-out.
  pipes.input.feed("{\"a\":");
  EXPECT_EQ(source.next(frame, after(milliseconds(20))), Status::timedOut);
  pipes.input.feed("1}\n" + std::string(kFrameLimit + 1, 'x') + "\nsecond\nlast");
  EXPECT_EQ(source.next(frame, after(std::chrono::seconds(10))), Status::frame);
  EXPECT_EQ(frame, "{\"a\":1}");
  // The reader's exception reaches the caller, and reading goes on after it.
  EXPECT_THROW(source.next(frame, after(std::chrono::seconds(10))), std::runtime_error);
  EXPECT_EQ(source.next(frame), Status::frame);
  EXPECT_EQ(frame, "second");
  pipes.closeInput();
  EXPECT_EQ(source.next(frame), Status::frame);
  EXPECT_EQ(frame, "last");
  EXPECT_EQ(source.next(frame, after(std::chrono::seconds(10))), Status::ended);
  EXPECT_EQ(source.next(frame), Status::ended);
}

TEST(FrameSource, ReadsWithoutFlushingTheOutputWhileItLives) {
  std::istringstream in("one\ntwo\n");
  std::ostringstream out;
  in.tie(&out);
  {
    FrameSource source(in);
    // Other threads write the output under the session's lock; a read that
    // flushed it would write it without.
    EXPECT_EQ(in.tie(), nullptr);
    std::string frame;
    EXPECT_EQ(source.next(frame), Status::frame);
    EXPECT_EQ(frame, "one");
    EXPECT_EQ(source.next(frame, after(std::chrono::seconds(10))), Status::frame);
    EXPECT_EQ(frame, "two");
    EXPECT_EQ(source.next(frame), Status::ended);
  }
  EXPECT_EQ(in.tie(), &out);
}

TEST(FrameSource, AWakeEndsTheWaitUnderWayOrTheNextOneOnce) {
  testing::SessionPipes pipes;
  FrameSource source(pipes.in);
  std::string frame;
  const auto never = FrameSource::Clock::time_point::max();
  source.wake();
  EXPECT_EQ(source.next(frame, never), Status::woken);
  std::thread waker([&source] { source.wake(); });
  EXPECT_EQ(source.next(frame, never), Status::woken);
  waker.join();
  // Once seen, a wake is gone: the wait goes on to its time.
  EXPECT_EQ(source.next(frame, after(milliseconds(20))), Status::timedOut);
  // A wake loses no frame, whichever comes first.
  pipes.send("frame");
  source.wake();
  Status first = source.next(frame, after(std::chrono::seconds(10)));
  if (first == Status::woken) first = source.next(frame, after(std::chrono::seconds(10)));
  EXPECT_EQ(first, Status::frame);
  EXPECT_EQ(frame, "frame");
  // A plain next() ignores wakes and leaves them to the next limited wait.
  source.wake();
  pipes.send("plain");
  EXPECT_EQ(source.next(frame), Status::frame);
  EXPECT_EQ(frame, "plain");
  EXPECT_EQ(source.next(frame, never), Status::woken);
  pipes.closeInput();
  EXPECT_EQ(source.next(frame, never), Status::ended);
}

}  // namespace
}  // namespace wendrel
