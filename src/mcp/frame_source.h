#pragma once

#include <chrono>
#include <istream>
#include <memory>
#include <string>
#include <thread>

namespace wendrel {

// The frames of the session's input, one at a time, with a wait that can end
// before a frame comes. Standard input may be a pipe, a file or a console, and
// on Windows an anonymous pipe cannot be waited on with a time limit at all;
// a blocking read on a thread of its own works on every kind on every
// platform. That thread starts only when a limited wait is first asked for,
// so a session that never waits with a limit reads on its own thread alone.
// The reader reads only when a frame is asked for: it is never more than one
// frame ahead, and the caller's state stays on the caller's thread.
class FrameSource {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Status { frame, ended, timedOut };

  explicit FrameSource(std::istream& in);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The next frame, as readFrame gives it (and with its exceptions); ended
  // once the input has ended.
  Status next(std::string& frame);

  // The same, or timedOut when no frame has come by until. The frame being
  // read then stays pending for the next call. Where no thread can be
  // started, it waits for the frame as next(frame) does.
  Status next(std::string& frame, Clock::time_point until);

 private:
  struct Shared;
  Status take(std::string& frame, const Clock::time_point* until);
  static void readFrames(std::istream& in, std::shared_ptr<Shared> shared);

  std::istream& in_;
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
  bool noReader_ = false;
};

}  // namespace wendrel
