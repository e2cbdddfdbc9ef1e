#include "mcp/stdio_framing.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync_counter.h"

namespace wendrel {
namespace {

// Every readFrame outcome over the whole input: a frame's bytes, "<limit>" for
// an over-long line, and "<end>" once for the end of input.
std::vector<std::string> framesOf(const std::string& input) {
  std::istringstream in(input);
  std::vector<std::string> out;
  std::string frame;
  for (int guard = 0; guard < 100; ++guard) {
    try {
      if (!readFrame(in, frame)) {
        out.push_back("<end>");
        EXPECT_FALSE(readFrame(in, frame)) << "end of input must stay ended";
        return out;
      }
      out.push_back(frame);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Frame exceeds limit");
      out.push_back("<limit>");
    }
  }
  ADD_FAILURE() << "readFrame never reported the end";
  return out;
}

using Frames = std::vector<std::string>;

TEST(ReadFrame, SplitsLinesExactly) {
  EXPECT_EQ(framesOf(""), (Frames{"<end>"}));
  EXPECT_EQ(framesOf("a\nb\n"), (Frames{"a", "b", "<end>"}));
  EXPECT_EQ(framesOf("a\nlast"), (Frames{"a", "last", "<end>"}));
  EXPECT_EQ(framesOf("\n\n"), (Frames{"", "", "<end>"}));
  EXPECT_EQ(framesOf("x\r\n"), (Frames{"x\r", "<end>"}));
  EXPECT_EQ(framesOf(std::string("n\0\x80\xff\x1a\n", 6)), (Frames{std::string("n\0\x80\xff\x1a", 5), "<end>"}));
}

TEST(ReadFrame, EnforcesTheLimitAndRecovers) {
  const std::string atLimit(kFrameLimit, 'a');
  const std::string overLimit(kFrameLimit + 1, 'b');
  EXPECT_EQ(framesOf(atLimit + "\nnext\n"), (Frames{atLimit, "next", "<end>"}));
  EXPECT_EQ(framesOf(overLimit + "\nnext\n"), (Frames{"<limit>", "next", "<end>"}));
  // The CR of a CR LF line end counts toward the limit.
  EXPECT_EQ(framesOf(atLimit + "\r\nnext"), (Frames{"<limit>", "next", "<end>"}));
  EXPECT_EQ(framesOf(overLimit), (Frames{"<limit>", "<end>"}));
  EXPECT_EQ(framesOf(std::string(3 * kFrameLimit, 'c') + "\n{}\n"), (Frames{"<limit>", "{}", "<end>"}));
}

TEST(ReadFrame, AFrameAtTheLimitTakesNoMoreThanTheLimit) {
  std::istringstream in(std::string(kFrameLimit, 'a') + "\n");
  std::string frame;
  ASSERT_TRUE(readFrame(in, frame));
  EXPECT_EQ(frame.size(), kFrameLimit);
  EXPECT_LE(frame.capacity(), kFrameLimit);
}

TEST(ReadFrame, HandlesLinesAroundTheChunkSize) {
  for (std::size_t size : {65534u, 65535u, 65536u, 131071u}) {
    const std::string line(size, 'z');
    EXPECT_EQ(framesOf(line + "\n" + line), (Frames{line, line, "<end>"})) << size;
  }
}

TEST(WriteLine, WritesThePiecesAsOneLineAndLeavesTheFlushToTheCaller) {
  testing::SyncCounter buffer;
  std::ostream out(&buffer);
  writeLine(out, {"{\"a\":", "", std::string_view("1\0", 2), "}"});
  EXPECT_EQ(buffer.syncs, 0);
  out.flush();
  EXPECT_EQ(buffer.str(), std::string("{\"a\":1\0}\n", 9));
}

}  // namespace
}  // namespace wendrel
