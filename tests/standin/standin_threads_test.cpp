// A long-lived stand-in (a fuzzer's, a benchmark's) serves thousands of
// connections; it must not keep a thread's stack for each one it has served.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bridge/app_request.h"
#include "standin_app.h"

namespace wendrel {
namespace {

// A thread that has ended but was never joined keeps its stack mapped, so
// the address space shows what the thread count does not.
long addressSpaceKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

TEST(StandinApp, ServedConnectionsLeaveNoThreadsBehind) {
  standin::StandinApp app([](const std::string&) { return std::string("{\"version\":1,\"result\":{}}\n"); });
  ASSERT_EQ(sendAppRequest(app.endpoint(), "wendrel_status", json::object()).text(), "{}");
  const long before = addressSpaceKiB();
  for (int call = 0; call < 200; ++call) {
    ASSERT_EQ(sendAppRequest(app.endpoint(), "wendrel_status", json::object()).text(), "{}");
  }
  // One kept stack per connection would be 200 × 8 MiB.
  EXPECT_LT(addressSpaceKiB() - before, 256 * 1024);
}

}  // namespace
}  // namespace wendrel
