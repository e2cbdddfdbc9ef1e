#include <climits>
#include <string>
#include <vector>

#include "bridge/app_channel.h"
#include "bridge/channel_error.h"
#include "bridge/exchange_stop.h"
#include "bridge/scoped_handle.h"

// After windows.h (via scoped_handle.h), which it needs.
#include <aclapi.h>

namespace wendrel {

namespace {

constexpr DWORD kPipeWaitMilliseconds = 1000;

// READ_CONTROL lets checkEndpointOwner read the owner; the app may identify
// the caller but not impersonate it.
constexpr DWORD kPipeAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
constexpr DWORD kPipeFlags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(kPipeAccess == 0xC0020000);
static_assert(kPipeFlags == 0x40110000);

// Accepts the pipe only when its owner is this process's user. A group owner
// (Administrators, say) is refused even if the user belongs to it: any member
// of that group could have made the pipe.
// Wine cannot make these calls fail (it ignores an access list that denies
// READ_CONTROL), so the unknownUser refusals and an unreadable or ownerless
// descriptor are shown by app_channel_test-win32.cpp, which swaps the test
// program's imports of them for failing ones; the Linux port's equivalents
// run under a preloaded fault shim (tests/faults).
void checkEndpointOwner(HANDLE pipe) {
  ScopedHandle token;
  {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
      raiseChannelError(ChannelFailure::unknownUser);
    }
    token.reset(opened);
  }
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) raiseChannelError(ChannelFailure::unknownUser);
  std::vector<unsigned char> tokenUser(needed, 0);
  if (!GetTokenInformation(token.get(), TokenUser, tokenUser.data(), needed, &needed)) {
    raiseChannelError(ChannelFailure::unknownUser);
  }
  const PSID user = reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                       nullptr, &descriptor);
  const bool accepted = status == ERROR_SUCCESS && owner != nullptr && EqualSid(owner, user) != 0;
  if (descriptor != nullptr) LocalFree(descriptor);
  if (!accepted) raiseChannelError(ChannelFailure::foreignOwner);
}

}  // namespace

struct AppChannel::State {
  std::wstring name;
  ScopedHandle pipe;
  // Declared after the pipe so that it is closed first.
  ScopedHandle event;
  Deadline deadline;
  ExchangeStop* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->stopped(); }
};

AppChannel::AppChannel(std::string_view endpoint, std::chrono::nanoseconds deadlineAfter, ExchangeStop* stop)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  if (endpoint.size() > INT_MAX) raiseChannelError(ChannelFailure::badEndpointEncoding);
  const int bytes = static_cast<int>(endpoint.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, endpoint.data(), bytes, nullptr, 0);
  if (units == 0) raiseChannelError(ChannelFailure::badEndpointEncoding);
  state.name.assign(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, endpoint.data(), bytes, state.name.data(), units);

  // No error number is mapped: a missing pipe and a busy one mean the same
  // thing to the user, and so does every reason the open can fail.
  if (!WaitNamedPipeW(state.name.c_str(), kPipeWaitMilliseconds)) {
    raiseChannelError(ChannelFailure::appNotRunning);
  }
  // The wait cannot be interrupted; a stop that came during it ends the call
  // before the app sees a connection at all.
  if (stop != nullptr && stop->stopped()) raiseChannelError(ChannelFailure::stopped);
  state.pipe.reset(CreateFileW(state.name.c_str(), kPipeAccess, 0, nullptr, OPEN_EXISTING, kPipeFlags, nullptr));
  if (!state.pipe) raiseChannelError(ChannelFailure::cannotOpen);

  checkEndpointOwner(state.pipe.get());

  state.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Wine never fails this; the Windows channel test swaps the import to show it.
  if (!state.event) raiseChannelError(ChannelFailure::noEvent);
  state.deadline = Deadline(deadlineAfter);
  // Last: nothing may throw once the stop knows the channel.
  if (stop != nullptr) {
    stop->attach(*this);
    state.stop = stop;
  }
}

// The stop lets go of the channel before its handles close.
AppChannel::~AppChannel() {
  if (state_->stop != nullptr) state_->stop->detach();
}

// From the stop's thread: CancelIo would reach only that thread's own I/O.
// An operation issued after this finds the stop set (transfer looks once it
// is pending), so none is left waiting.
void AppChannel::interrupt() { CancelIoEx(state_->pipe.get(), nullptr); }

std::uint32_t AppChannel::transfer(Direction direction, char* buffer, std::uint32_t length) {
  State& state = *state_;
  if (state.stopped()) raiseChannelError(ChannelFailure::stopped);
  ResetEvent(state.event.get());
  OVERLAPPED overlapped{};
  overlapped.hEvent = state.event.get();
  DWORD count = 0;
  const BOOL done = direction == Direction::write ? WriteFile(state.pipe.get(), buffer, length, &count, &overlapped)
                                                  : ReadFile(state.pipe.get(), buffer, length, &count, &overlapped);
  if (done) {
    if (count == 0) raiseChannelError(ChannelFailure::connectionClosed);
    return count;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    raiseChannelError(state.stopped() ? ChannelFailure::stopped : ChannelFailure::connectionClosed);
  }

  // A stop that came before the operation was issued cancelled nothing.
  const bool stoppedEarly = state.stopped();
  const std::int64_t left = state.deadline.millisecondsLeft(INFINITE - 1);
  if (stoppedEarly || left <= 0 || WaitForSingleObject(state.event.get(), static_cast<DWORD>(left)) != WAIT_OBJECT_0) {
    // The cancelled operation still owns buffer and overlapped until it has
    // finished; wait for that before either goes away.
    CancelIo(state.pipe.get());
    GetOverlappedResult(state.pipe.get(), &overlapped, &count, TRUE);
    raiseChannelError(stoppedEarly ? ChannelFailure::stopped : ChannelFailure::deadlineReached);
  }
  if (!GetOverlappedResult(state.pipe.get(), &overlapped, &count, FALSE) || count == 0) {
    // A stop's CancelIoEx ends the operation as a failure.
    raiseChannelError(state.stopped() ? ChannelFailure::stopped : ChannelFailure::connectionClosed);
  }
  return count;
}

}  // namespace wendrel
