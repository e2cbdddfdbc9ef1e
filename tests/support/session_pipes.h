#pragma once

// Standard streams for McpSession::run on a thread of its own: the input
// blocks until the test sends more or closes it, as a host's pipe does, and
// the output hands over whole lines as they are written.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace wendrel::testing {

class BlockingInput : public std::streambuf {
 public:
  void feed(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += bytes;
    changed_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::string current_;
  bool closed_ = false;
};

class LineOutput : public std::streambuf {
 public:
  // Every write from now on fails, as on a pipe whose reader has gone.
  void breakOff() {
    std::lock_guard<std::mutex> lock(mutex_);
    broken_ = true;
  }

  // The next whole line without its LF, or nothing if none comes in time.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return !lines_.empty(); })) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_) return 0;
    for (std::streamsize i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        lines_.push_back(std::move(partial_));
        partial_.clear();
      } else {
        partial_ += bytes[i];
      }
    }
    changed_.notify_all();
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::string partial_;
  bool broken_ = false;
};

struct SessionPipes {
  BlockingInput input;
  LineOutput output;
  std::istream in{&input};
  std::ostream out{&output};

  void send(const std::string& frame) { input.feed(frame + "\n"); }
  void closeInput() { input.close(); }
  std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return output.nextLine(limit);
  }
};

}  // namespace wendrel::testing
