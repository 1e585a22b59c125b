#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "brx.h"
#include "brx_internal.h"
#include "codec.h"
#include "parallel.h"

// The container's writer: frames cut as text arrives, coded on threads,
// written in order.

namespace brevix {

using namespace brx_internal;

struct Writer::HashState {
  XXH64_state_t* state = XXH64_createState();
  HashState() {
    if (state == nullptr) throw std::bad_alloc();
    XXH64_reset(state, 0);
  }
  ~HashState() { XXH64_freeState(state); }
};

// One frame to code: its text, and the record it becomes.
struct Writer::FrameJob {
  EngineRef engine;
  Coding coding;
  std::string text;
  std::string record;
  std::atomic<uint64_t> progress{0};  // bytes of the text coded so far

  FrameJob(EngineRef e, Coding c, std::string t)
      : engine(std::move(e)), coding(c), text(std::move(t)) {}
  void run() {
    progress.store(0, std::memory_order_relaxed);
    {
      const codec_detail::ScopedProgressReport report(progress);
      record = frame_record(*engine, text, coding);
    }
    progress.store(text.size(), std::memory_order_relaxed);
  }
};

Writer::Writer(EngineRef engine, const WriteOptions& options, Poll poll)
    : engine_(std::move(engine)),
      options_(options),
      threads_(resolve_threads(options.threads)),
      poll_(std::move(poll)),
      content_hash_(std::make_shared<HashState>()) {
  check_frame_size(options.frame_size);
  check_coding({options.format, options.level});
  frames_ = std::make_unique<OrderedJobQueue<FrameJob>>(threads_, frames_in_flight(threads_));
}

Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

void Writer::emit(std::string_view bytes, std::string& out) {
  out.append(bytes);
  bytes_out_ += bytes.size();
}

void Writer::write_oldest_frame(std::string& out) {
  PollWhileWaiting polled(poll_);
  const std::unique_ptr<FrameJob> job = polled.run([&] { return frames_->take_front(); });
  XXH64_update(content_hash_->state, job->text.data(), job->text.size());
  content_size_ += job->text.size();
  ++frame_count_;
  emit(job->record, out);
}

void Writer::write_finished_frames(std::string& out) {
  while (!frames_->empty() && frames_->front_done()) write_oldest_frame(out);
}

void Writer::make_room(std::string& out) {
  while (frames_->full()) write_oldest_frame(out);
}

void Writer::hand_in_frame(std::string text, std::string& out) {
  frames_->submit(std::make_unique<FrameJob>(engine_, Coding{options_.format, options_.level},
                                             std::move(text)));
  // Reading more text is of no use while no frame can be handed in; and
  // on one thread, the frame is coded now, while its text is the only copy.
  make_room(out);
}

std::string Writer::take_pending(size_t n) {
  std::string rest = pending_.substr(n);
  std::string frame = std::move(pending_);
  frame.resize(n);
  pending_ = std::move(rest);
  return frame;
}

uint64_t Writer::bytes_coded_or_coding() const {
  uint64_t coding = 0;
  frames_->for_each(
      [&](const FrameJob& job) { coding += job.progress.load(std::memory_order_relaxed); });
  return content_size_ + coding;
}

void Writer::write(std::string_view text, std::string& out) {
  if (finished_) throw std::logic_error("brevix writer already finished");
  if (!header_written_) {
    emit(member_header(*engine_, options_), out);
    header_written_ = true;
  }
  bytes_in_ += text.size();
  const size_t frame_size = options_.frame_size;
  try {
    // Only an interrupted call leaves the window full, or more than a
    // frame pending.
    make_room(out);
    while (pending_.size() > frame_size)
      hand_in_frame(take_pending(frame_cut(pending_, frame_size)), out);
    while (!text.empty()) {
      // Whole frames straight from the caller's text; a frame is cut only
      // once a byte past its full size is known, as frame_cut needs.
      if (pending_.empty() && text.size() > frame_size) {
        const size_t n = frame_cut(text, frame_size);
        std::string frame(text.substr(0, n));
        text.remove_prefix(n);
        hand_in_frame(std::move(frame), out);
        continue;
      }
      const size_t take = std::min(text.size(), frame_size + 1 - pending_.size());
      pending_.append(text.substr(0, take));
      text.remove_prefix(take);
      if (pending_.size() > frame_size)
        hand_in_frame(take_pending(frame_cut(pending_, frame_size)), out);
    }
    write_finished_frames(out);
  } catch (...) {
    // The text not handed in yet waits for the next call.
    pending_.append(text);
    throw;
  }
}

void Writer::flush(std::string& out) {
  write({}, out);
  while (!pending_.empty()) {
    const size_t n = pending_.size() > options_.frame_size
                         ? frame_cut(pending_, options_.frame_size)
                         : pending_.size();
    hand_in_frame(take_pending(n), out);
  }
  while (!frames_->empty()) write_oldest_frame(out);
}

void Writer::finish(std::string& out) {
  flush(out);
  emit(end_record(frame_count_, XXH64_digest(content_hash_->state)), out);
  finished_ = true;
}

}  // namespace brevix
