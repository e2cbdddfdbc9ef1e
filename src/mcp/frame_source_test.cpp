#include "mcp/frame_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>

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

TEST(FrameSource, ReadsOnTheCallersThreadUntilALimitedWaitIsAskedFor) {
  std::istringstream in("one\ntwo\n");
  std::ostringstream out;
  in.tie(&out);
  FrameSource source(in);
  std::string frame;
  EXPECT_EQ(source.next(frame), Status::frame);
  EXPECT_EQ(frame, "one");
  // Still tied: no reader thread has started.
  EXPECT_EQ(in.tie(), &out);
  EXPECT_EQ(source.next(frame, after(std::chrono::seconds(10))), Status::frame);
  EXPECT_EQ(frame, "two");
  EXPECT_EQ(in.tie(), nullptr);
  EXPECT_EQ(source.next(frame), Status::ended);
}

}  // namespace
}  // namespace wendrel
