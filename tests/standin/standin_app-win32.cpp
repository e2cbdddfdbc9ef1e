#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/scoped_handle.h"
#include "standin_internal.h"

// After windows.h (via scoped_handle.h), which they need.
#include <sddl.h>

namespace wendrel::standin {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("stand-in: " + what + " failed with error " + std::to_string(GetLastError()));
}

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring currentUserSid() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) fail("OpenProcessToken");
  ScopedHandle token(opened);
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  if (needed == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    fail("GetTokenInformation");
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    fail("ConvertSidToStringSidW");
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The owner is always explicit: Wine gives a pipe made with default security
// no owner at all, which the bridge rightly refuses.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const Options& options) {
    std::wstring sddl = L"O:" + (options.owner == Owner::foreign ? std::wstring(L"BA") : currentUserSid());
    sddl += options.denyAccess ? L"D:" : L"D:(A;;GA;;;WD)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      fail("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~SecurityDescriptor() { LocalFree(descriptor_); }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

ScopedHandle newEvent() {
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) fail("CreateEventW");
  return event;
}

class PipeConnection : public Connection {
 public:
  PipeConnection(ScopedHandle pipe, HANDLE stop) : pipe_(std::move(pipe)), stop_(stop), io_(newEvent()) {}

  std::size_t read(char* buffer, std::size_t size) override {
    return complete(ReadFile, buffer, static_cast<DWORD>(size));
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const DWORD count = complete(
          [](HANDLE h, LPVOID data, DWORD n, LPDWORD moved, LPOVERLAPPED o) { return WriteFile(h, data, n, moved, o); },
          const_cast<char*>(bytes.data()), length);
      if (count == 0) return false;
      bytes.remove_prefix(count);
    }
    return true;
  }

  bool pause(std::chrono::milliseconds time) override {
    return WaitForSingleObject(stop_, static_cast<DWORD>(time.count())) == WAIT_TIMEOUT;
  }

  void holdUntilStop() override { WaitForSingleObject(stop_, INFINITE); }

  // A pending read is the only notice of the client's end a pipe gives: it
  // fails with ERROR_BROKEN_PIPE (or returns nothing) once the client closes.
  Watch watchClient(std::chrono::milliseconds time) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = time == kUntilStop ? Clock::time_point::max() : Clock::now() + time;
    char dropped[4096];
    for (;;) {
      DWORD timeout = INFINITE;
      if (time != kUntilStop) {
        // Rounded up, so that the wait never ends before the time is up.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return Watch::timeUp;
        timeout = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
      }
      ResetEvent(io_.get());
      OVERLAPPED overlapped{};
      overlapped.hEvent = io_.get();
      DWORD count = 0;
      if (ReadFile(pipe_.get(), dropped, sizeof dropped, &count, &overlapped)) {
        if (count == 0) return Watch::clientClosed;
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) return Watch::clientClosed;
      HANDLE waits[2] = {io_.get(), stop_};
      const DWORD which = WaitForMultipleObjects(2, waits, FALSE, timeout);
      if (which == WAIT_OBJECT_0) {
        if (!GetOverlappedResult(pipe_.get(), &overlapped, &count, FALSE) || count == 0) return Watch::clientClosed;
        continue;
      }
      // The read must be over before its OVERLAPPED goes away.
      CancelIo(pipe_.get());
      GetOverlappedResult(pipe_.get(), &overlapped, &count, TRUE);
      if (which != WAIT_TIMEOUT) return Watch::stopped;
    }
  }

 private:
  // Runs one overlapped read or write; 0 when it fails or the stand-in stops.
  template <class Operation>
  DWORD complete(Operation operation, void* buffer, DWORD length) {
    ResetEvent(io_.get());
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_.get();
    DWORD count = 0;
    if (operation(pipe_.get(), buffer, length, &count, &overlapped)) return count;
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    HANDLE waits[2] = {io_.get(), stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(pipe_.get());
      GetOverlappedResult(pipe_.get(), &overlapped, &count, TRUE);
      return 0;
    }
    if (!GetOverlappedResult(pipe_.get(), &overlapped, &count, FALSE)) return 0;
    return count;
  }

  ScopedHandle pipe_;
  HANDLE stop_;
  ScopedHandle io_;
};

class PipeServer : public Server {
 public:
  PipeServer(const std::string& name, const Options& options, const Script& script, Journal& journal)
      : script_(script),
        journal_(journal),
        name_(widen(endpointFor(name))),
        security_(options),
        stop_(newEvent()),
        direction_(options.inboundOnly ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_DUPLEX),
        oneAtATime_(options.oneAtATime) {
    const DWORD limit = options.busy || options.oneAtATime ? 1 : PIPE_UNLIMITED_INSTANCES;
    ScopedHandle first = createInstance(limit, true);
    if (!first) {
      if (options.owner == Owner::foreign) throw StandinUnavailable("the system refused a group owner");
      fail("CreateNamedPipeW");
    }
    if (options.denyAccess) {
      // Wine opens a pipe whatever its access list says.
      ScopedHandle probe(
          CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (probe) throw StandinUnavailable("this system does not enforce a pipe's access list");
    }
    if (options.busy) {
      // Taking the only instance leaves nothing free for the bridge to wait for.
      busyServer_ = std::move(first);
      busyClient_.reset(
          CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!busyClient_) fail("CreateFileW");
      return;
    }
    std::vector<ScopedHandle> waiting;
    waiting.push_back(std::move(first));
    while (waiting.size() < static_cast<std::size_t>(std::max(1, options.spareInstances)) && limit != 1) {
      waiting.push_back(createInstance(limit, false));
      if (!waiting.back()) fail("CreateNamedPipeW");
    }
    acceptor_ = std::thread([this, waiting = std::move(waiting)]() mutable { acceptLoop(std::move(waiting)); });
  }

  ~PipeServer() override {
    SetEvent(stop_.get());
    if (acceptor_.joinable()) acceptor_.join();
    handlers_.joinAll();
  }

 private:
  ScopedHandle createInstance(DWORD instances, bool first) {
    const DWORD openMode = direction_ | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return ScopedHandle(CreateNamedPipeW(name_.c_str(), openMode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         instances, 65536, 65536, 0, security_.attributes()));
  }

  // One instance waiting for its client. Never moved once waiting starts:
  // the pending connect holds on to its OVERLAPPED.
  struct Waiting {
    ScopedHandle instance;
    ScopedHandle connected = newEvent();
    OVERLAPPED overlapped{};
    bool pending = false;
    bool ready = false;
  };

  // Starts waiting for a client; the event is set once one is there (at
  // once if one already is).
  static void startWaiting(Waiting& waiting) {
    ResetEvent(waiting.connected.get());
    waiting.overlapped = OVERLAPPED{};
    waiting.overlapped.hEvent = waiting.connected.get();
    waiting.ready = ConnectNamedPipe(waiting.instance.get(), &waiting.overlapped) != 0;
    const DWORD error = waiting.ready ? ERROR_SUCCESS : GetLastError();
    waiting.pending = error == ERROR_IO_PENDING;
    if (waiting.pending) return;
    // A client that came and went before the connection was taken up still
    // counts: whatever it wrote is read, and it is recorded.
    waiting.ready = waiting.ready || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
    SetEvent(waiting.connected.get());
  }

  // Whether a client is there, once the event is set.
  static bool clientArrived(Waiting& waiting) {
    if (!waiting.pending) return waiting.ready;
    waiting.pending = false;
    DWORD count = 0;
    if (GetOverlappedResult(waiting.instance.get(), &waiting.overlapped, &count, FALSE)) return true;
    const DWORD error = GetLastError();
    return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
  }

  void acceptLoop(std::vector<ScopedHandle> instances) {
    std::vector<std::unique_ptr<Waiting>> waiting;
    for (ScopedHandle& instance : instances) {
      waiting.push_back(std::make_unique<Waiting>());
      waiting.back()->instance = std::move(instance);
      startWaiting(*waiting.back());
    }
    std::size_t index = 0;
    while (!waiting.empty()) {
      // The stop event first, so that a stream of clients cannot hide it.
      std::vector<HANDLE> events = {stop_.get()};
      for (const auto& w : waiting) events.push_back(w->connected.get());
      const DWORD which = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 || which - WAIT_OBJECT_0 >= events.size()) {
        for (const auto& w : waiting) {
          if (!w->pending) continue;
          DWORD count = 0;
          CancelIo(w->instance.get());
          GetOverlappedResult(w->instance.get(), &w->overlapped, &count, TRUE);
        }
        return;
      }
      const std::size_t slot = which - WAIT_OBJECT_0 - 1;
      Waiting& arrived = *waiting[slot];
      const bool ready = clientArrived(arrived);
      ScopedHandle instance = std::move(arrived.instance);
      if (oneAtATime_) {
        // The client is served and its instance closed before the next
        // instance exists.
        if (ready) {
          PipeConnection peer(std::move(instance), stop_.get());
          converse(peer, script_, journal_, index++);
        }
        instance.reset();
        arrived.instance = createInstance(1, false);
      } else {
        // The next instance exists before this one is served, so the name
        // never disappears between two connections.
        arrived.instance = createInstance(PIPE_UNLIMITED_INSTANCES, false);
        if (ready) {
          handlers_.start([this, index, pipe = instance.release()] {
            PipeConnection peer(ScopedHandle(pipe), stop_.get());
            converse(peer, script_, journal_, index);
          });
          ++index;
        }
      }
      if (arrived.instance) {
        startWaiting(arrived);
      } else {
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(slot));
      }
    }
  }

  const Script& script_;
  Journal& journal_;
  std::wstring name_;
  SecurityDescriptor security_;
  ScopedHandle stop_;
  DWORD direction_;
  bool oneAtATime_;
  ScopedHandle busyServer_;
  ScopedHandle busyClient_;
  std::thread acceptor_;
  Handlers handlers_;
};

}  // namespace

unsigned long long processId() { return GetCurrentProcessId(); }

std::unique_ptr<Server> startServer(const std::string& name, const Options& options, const Script& script,
                                    Journal& journal) {
  return std::make_unique<PipeServer>(name, options, script, journal);
}

}  // namespace wendrel::standin
