#pragma once

// The parts of the stand-in that both platform servers share: the script, the
// record of requests, and how one conversation runs over a connection.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "standin_app.h"

namespace wendrel::standin {

struct Script {
  std::vector<Conversation> conversations;
  Responder responder;
  PatientResponder patient;

  // Null when a responder answers.
  const Conversation* forConnection(std::size_t index) const;
};

class Journal {
 public:
  void record(std::size_t connection, std::string bytes);
  std::vector<std::string> entries() const;
  std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds limit) const;

  void recordClientClose();
  std::size_t clientCloses() const;
  std::size_t waitForClientCloses(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::size_t, std::string> entries_;
  std::size_t clientCloses_ = 0;
};

// A watch with this time lasts until the client ends or the stand-in stops.
inline constexpr std::chrono::milliseconds kUntilStop = std::chrono::milliseconds::max();

// One accepted connection as its platform moves bytes. Every call gives up
// when the stand-in stops.
class Connection {
 public:
  virtual ~Connection() = default;
  // 0 when the connection ended, failed or the stand-in stops.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  virtual bool write(std::string_view bytes) = 0;
  // False when the stand-in stops before the time is up.
  virtual bool pause(std::chrono::milliseconds time) = 0;
  virtual void holdUntilStop() = 0;
  // Waits for time (or kUntilStop), reading and dropping what the client
  // sends, so that its end of the connection is seen when it comes.
  virtual Watch watchClient(std::chrono::milliseconds time) = 0;
};

void converse(Connection& connection, const Script& script, Journal& journal, std::size_t index);

// The connection threads of one server. Finished threads are joined as new
// ones start, so a long-lived stand-in (a fuzzer's, a benchmark's) does not
// pile up thousands of them. Only the accepting thread starts them.
class Handlers {
 public:
  template <class Work>
  void start(Work work) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([work = std::move(work), done]() mutable {
                          work();
                          done->store(true);
                        }),
                        done});
  }

  void joinAll() {
    for (Entry& entry : threads_) entry.thread.join();
    threads_.clear();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap() {
    auto finished = std::partition(threads_.begin(), threads_.end(), [](const Entry& e) { return !e.done->load(); });
    for (auto it = finished; it != threads_.end(); ++it) it->thread.join();
    threads_.erase(finished, threads_.end());
  }

  std::vector<Entry> threads_;
};

// A running platform server; destroying it stops it and joins its threads.
class Server {
 public:
  virtual ~Server() = default;
};

// Unique among the processes running now: the process id and a counter.
std::string uniqueName();
std::string endpointFor(const std::string& name);
unsigned long long processId();
std::unique_ptr<Server> startServer(const std::string& name, const Options& options, const Script& script,
                                    Journal& journal);

}  // namespace wendrel::standin
