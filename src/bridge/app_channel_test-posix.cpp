/*
 * Provokes failures of the Unix domain socket transport and compares the outcomes as text. The
 * path, stale file and datagram cases run whole exchanges, the last two against a socket file
 * planted where the endpoint's tail leads. The deadline and ScopedFd cases work directly on
 * descriptors from socketpair and pipe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bridge/app_exchange.h"
#include "bridge/endpoint.h"
#include "bridge/scoped_fd.h"
#include "bridge/socket_ready-posix.h"
#include "bridge/test_util.h"

namespace wendrel {
namespace {

constexpr std::string_view kSocketDirectory = "/tmp/CoreFxPipe_";

// The process id keeps test programs running at the same time off each other's files in /tmp.
std::string uniqueTail(const char* what) {
  return "Wendrel.Agent.posix-" + std::string(what) + "-" + std::to_string(getpid());
}

std::string exchangeWith(const std::string& tail) {
  return outcomeOf([&] { return exchangeWithApp(std::string(kPipeNamespace) + tail, "{}", kExchangeDeadline); });
}

// A socket file that some other program left behind or made.
class SocketFile {
 public:
  SocketFile(const std::string& tail, int type) : path_(std::string(kSocketDirectory) + tail) {
    socket_.reset(::socket(AF_UNIX, type, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path; the zeroed address then supplies the terminating
    // NUL.
    std::memcpy(address.sun_path, path_.data(), path_.size());
    // bind fails on a name that already exists.
    unlink(path_.c_str());
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }
  ~SocketFile() { unlink(path_.c_str()); }
  // Leaves the file in place with nobody behind it; the destructor unlinks it.
  void close() { socket_.reset(); }

 private:
  std::string path_;
  ScopedFd socket_;
};

TEST(PosixTransport, RefusesAPathTooLongForTheSocketAddress) {
  // One byte stays free for the terminating NUL.
  const std::size_t room = sizeof(sockaddr_un::sun_path) - 1 - kSocketDirectory.size();
  // Where sun_path has 108 bytes, as on Linux, room is 108 - 1 - 16 = 91: fits gives a path of 107
  // bytes, and one more x takes the NUL's place.
  const std::string fits = uniqueTail("long") + std::string(room - uniqueTail("long").size(), 'x');
  EXPECT_EQ(exchangeWith(fits), kNotRunning);
  EXPECT_EQ(exchangeWith(fits + "x"), kBadEndpoint);
}

TEST(PosixTransport, TakesAStaleSocketFileForAnAppThatIsNotRunning) {
  const std::string tail = uniqueTail("stale");
  SocketFile stale(tail, SOCK_STREAM);
  stale.close();
  EXPECT_EQ(exchangeWith(tail), kNotRunning);
}

TEST(PosixTransport, ReportsAnyOtherConnectFailureAsCannotOpen) {
  const std::string tail = uniqueTail("datagram");
  // On Linux a stream connect to it fails with EPROTOTYPE, unlike a missing file or a refused
  // connection.
  SocketFile datagram(tail, SOCK_DGRAM);
  EXPECT_EQ(exchangeWith(tail), kCannotOpen);
}

// The first read of an exchange whose write used up the deadline: a reply
// already in the socket is taken, only one still to come is too late.
TEST(PosixTransport, AWaitAtThePassedDeadlineStillTakesWhatHasArrived) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ScopedFd app(ends[0]);
  ScopedFd bridge(ends[1]);
  const Deadline passed(std::chrono::nanoseconds(0));
  EXPECT_EQ(outcomeOf([&] {
              waitUntilReady(bridge.get(), Direction::read, passed);
              return "ready";
            }),
            kDeadline);
  ASSERT_EQ(write(app.get(), "{}\n", 3), 3);
  EXPECT_EQ(outcomeOf([&] {
              waitUntilReady(bridge.get(), Direction::read, passed);
              return "ready";
            }),
            "returned: ready");
}

TEST(ScopedFd, ClosesOnceAndKeepsErrno) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ScopedFd write(ends[1]);
  {
    ScopedFd read(ends[0]);
    ScopedFd moved(std::move(read));
    EXPECT_FALSE(read);
    EXPECT_EQ(moved.get(), ends[0]);
    // Set before the block ends, so the closing destructor has a value to preserve. It is compared
    // before the fcntl call, whose expected failure overwrites errno.
    errno = EDOM;
  }
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);
}

}  // namespace
}  // namespace wendrel
