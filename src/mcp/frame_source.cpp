#include "mcp/frame_source.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "mcp/stdio_framing.h"

namespace wendrel {

// What the caller and the reader share. The reader holds its own reference:
// a reader still blocked in a read when the source goes (only when the
// session ends by an exception) is left to the process's exit, not to
// freed memory.
struct FrameSource::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;  // a frame is wanted and the reader is on it
  bool done = false;   // a read has finished; frame or error hold its outcome
  bool ended = false;  // the input has ended; nothing more comes
  bool stop = false;   // the reader is to return without reading again
  std::string frame;
  std::exception_ptr error;
};

FrameSource::FrameSource(std::istream& in) : in_(in) {}

FrameSource::~FrameSource() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->asked) {
      // Blocked in a read that only the input can end.
      reader_.detach();
      return;
    }
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  reader_.join();
}

FrameSource::Status FrameSource::next(std::string& frame) { return take(frame, nullptr); }

FrameSource::Status FrameSource::next(std::string& frame, Clock::time_point until) { return take(frame, &until); }

FrameSource::Status FrameSource::take(std::string& frame, const Clock::time_point* until) {
  if (!reader_.joinable()) {
    if (until == nullptr || noReader_) return readFrame(in_, frame) ? Status::frame : Status::ended;
    // The reader's reads must not flush the output while the session writes
    // it; the session flushes every reply it writes anyway.
    std::ostream* const tied = in_.tie(nullptr);
    try {
      shared_ = std::make_shared<Shared>();
      reader_ = std::thread(readFrames, std::ref(in_), shared_);
    } catch (const std::exception&) {
      // No thread to be had: the frames are still read, only without a limit.
      in_.tie(tied);
      noReader_ = true;
      return readFrame(in_, frame) ? Status::frame : Status::ended;
    }
  }
  Shared& shared = *shared_;
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (!shared.done && !shared.asked && !shared.ended) {
    shared.asked = true;
    shared.changed.notify_all();
  }
  const auto arrived = [&shared] { return shared.done || shared.ended; };
  if (until == nullptr) {
    shared.changed.wait(lock, arrived);
  } else if (!shared.changed.wait_until(lock, *until, arrived)) {
    return Status::timedOut;
  }
  if (!shared.done) return Status::ended;
  shared.done = false;
  if (shared.error) std::rethrow_exception(std::exchange(shared.error, nullptr));
  frame = std::move(shared.frame);
  shared.frame = std::string();
  return Status::frame;
}

void FrameSource::readFrames(std::istream& in, std::shared_ptr<Shared> shared) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait(lock, [&shared] { return shared->asked || shared->stop; });
      if (shared->stop) return;
    }
    std::string frame;
    std::exception_ptr error;
    bool more = true;
    try {
      more = readFrame(in, frame);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->asked = false;
      if (more) {
        shared->done = true;
        shared->frame = std::move(frame);
        shared->error = error;
      } else {
        shared->ended = true;
      }
    }
    shared->changed.notify_all();
    if (!more) return;
  }
}

}  // namespace wendrel
