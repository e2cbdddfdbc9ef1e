/*
 * Feeds readFrame whole inputs through string streams and compares the outcomes as text, covering
 * line splitting, the length limit and recovery after an over-long line. framesOf reads an input
 * to its end, while idOfLine reads one line under a chosen limit and then checks that the
 * following line is intact. The last test covers writeLine, counting flushes at the stream's
 * buffer.
 */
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
  // Bounded so that a reader that never reports the end fails the test instead of hanging it; no
  // input here yields more than three outcomes.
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
  // The explicit lengths keep the embedded NUL, where a plain literal would be cut short: six
  // bytes go in and five come back without the LF.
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
  // Holds because readFrame reserves by powers of two capped at the limit instead of leaving
  // growth to append.
  EXPECT_LE(frame.capacity(), kFrameLimit);
}

TEST(ReadFrame, HandlesLinesAroundTheChunkSize) {
  // readFrame's 65536-byte chunk holds 65535 characters and a terminator. So 65535 bytes still fit
  // one read with their LF, 65536 leave one byte for a second, and 131071, twice 65535 plus one,
  // leave one for a third.
  for (std::size_t size : {65534u, 65535u, 65536u, 131071u}) {
    const std::string line(size, 'z');
    EXPECT_EQ(framesOf(line + "\n" + line), (Frames{line, line, "<end>"})) << size;
  }
}

// What readFrame makes of line under limit: the id its error carries, as JSON
// text, or "<frame>" when it was read. The next line must be read as it is.
std::string idOfLine(const std::string& line, std::size_t limit) {
  std::istringstream in(line + "\nnext\n");
  std::string frame;
  std::string outcome = "<frame>";
  try {
    EXPECT_TRUE(readFrame(in, frame, limit));
  } catch (const FrameTooLong& error) {
    EXPECT_STREQ(error.what(), "Frame exceeds limit");
    EXPECT_EQ(frame, "");
    outcome = error.id().dump();
  }
  EXPECT_TRUE(readFrame(in, frame, limit));
  EXPECT_EQ(frame, "next");
  return outcome;
}

TEST(ReadFrame, AnOverlongLineCarriesItsRequestsId) {
  struct Case {
    std::string line;
    std::string id;
  };
  // Run with a limit of 16: the first line has exactly 16 bytes and is read, the second has 17 and
  // overflows. Only a string or number id at the top level of an object counts, so the nested,
  // quoted, boolean and array cases give null.
  const Case cases[] = {
      {R"({"id":1,"m":"x"})", "<frame>"},  // at the limit
      {R"({"id":1,"m":"xy"})", "1"},
      {R"({"method":"ping","id":"last"})", R"("last")"},
      {R"({"params":{"id":1},"method":"m"})", "null"},
      {R"({"text":"\"id\":5","method":"m"})", "null"},
      {R"({"id":"a\u00e9\"b"})", "\"a\xC3\xA9\\\"b\""},
      {R"({"id":-7,"method":"m"})", "-7"},
      {R"({"id":1.5e3,"method":"m"})", "1500.0"},
      {R"({"id":18446744073709551615})", "18446744073709551615"},
      {R"({"method":"ping"})", "null"},
      {R"({"id":true,"method":"m"})", "null"},
      {R"([{"id":1},{"id":2}])", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(idOfLine(c.line, 16), c.id) << c.line;

  // A last line without LF.
  std::istringstream in(R"({"method":"m","id":9})");
  std::string frame;
  try {
    readFrame(in, frame, 16);
    ADD_FAILURE() << "no error";
  } catch (const FrameTooLong& error) {
    EXPECT_EQ(error.id(), 9);
  }
  EXPECT_FALSE(readFrame(in, frame, 16));
}

TEST(ReadFrame, FindsTheIdOnEitherSideOfTheRealLimit) {
  // A quarter past the limit, so whatever follows the pad lies in bytes that never enter the
  // frame.
  const std::string pad(kFrameLimit + kFrameLimit / 4, 'p');
  // Read into the frame before the line overflows, then dropped.
  EXPECT_EQ(idOfLine(R"({"id":"first","pad":")" + pad + R"("})", kFrameLimit), R"("first")");
  EXPECT_EQ(idOfLine(R"({"pad":")" + pad + R"(","id":42})", kFrameLimit), "42");
  EXPECT_EQ(idOfLine(R"({"params":{"id":1,"pad":[")" + pad + R"("]},"id":"after"})", kFrameLimit), R"("after")");
}

TEST(WriteLine, WritesThePiecesAsOneLineAndLeavesTheFlushToTheCaller) {
  testing::SyncCounter buffer;
  std::ostream out(&buffer);
  // The NUL is written because its view carries a length: 5 + 0 + 2 + 1 bytes and the LF make the
  // 9 expected.
  writeLine(out, {"{\"a\":", "", std::string_view("1\0", 2), "}"});
  EXPECT_EQ(buffer.syncs, 0);
  out.flush();
  EXPECT_EQ(buffer.str(), std::string("{\"a\":1\0}\n", 9));
}

}  // namespace
}  // namespace wendrel
