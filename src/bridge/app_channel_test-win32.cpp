#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge/app_exchange.h"
#include "bridge/endpoint.h"
#include "bridge/scoped_handle.h"
#include "bridge/test_util.h"

namespace wendrel {
namespace {

bool isOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(ScopedHandle, ClosesOnceAndKeepsTheLastError) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    ScopedHandle first(event);
    ScopedHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    first = std::move(second);
    EXPECT_TRUE(isOpen(event));
    SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(isOpen(event));

  HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ScopedHandle owner(kept);
  EXPECT_EQ(owner.release(), kept);
  EXPECT_TRUE(isOpen(kept));
  CloseHandle(kept);

  // Neither failure value is anything to close.
  EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(ScopedHandle(nullptr));
}

TEST(WindowsTransport, RefusesAPipeWithoutAnOwner) {
  // Wine gives a pipe made with default security no owner; Windows gives it
  // one, which leaves nothing to test there.
  const std::string name = std::string(kPipePrefix) + "no-owner-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide(name.begin(), name.end());
  ScopedHandle pipe(CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(pipe);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                       nullptr, nullptr, &descriptor);
  const bool ownerless = status != ERROR_SUCCESS || owner == nullptr;
  if (descriptor != nullptr) LocalFree(descriptor);
  if (!ownerless) GTEST_SKIP() << "this system gives the pipe an owner";
  EXPECT_EQ(outcomeOf([&] { return exchangeWithApp(name, "{}", kExchangeDeadline); }), kForeignOwner);
}

}  // namespace
}  // namespace wendrel
