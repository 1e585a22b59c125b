// Coding a batch of independent items (texts, packed streams) on a few
// threads: the threads take the items in chunks as they become free, the
// first failing item is the one reported whatever the thread count, and
// the caller's interrupt check stops the whole batch, not just the item it
// fired in.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "codec.h"
#include "parallel.h"

namespace brevix {

// An item that failed: its position and what it threw.
struct ItemFailure {
  size_t index;
  std::exception_ptr error;
};

// The failure at the lowest position among those seen. Chunks are handed
// out in increasing order and their items coded in order, so every item
// before a failing one has been started by the time it fails, or will be by
// the thread whose chunk holds it, and runs to its end: the lowest recorded
// position is the first failing item of the whole batch.
class FirstFailure {
 public:
  void record(size_t index, std::exception_ptr error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < lowest_.load()) {
      lowest_ = index;
      error_ = std::move(error);
    }
  }
  // True when an item at a lower position has failed already, so coding
  // this one would be wasted.
  bool precedes(size_t index) const { return lowest_.load(std::memory_order_relaxed) < index; }
  void throw_if_any() const {
    if (error_) throw ItemFailure{lowest_.load(), error_};
  }

 private:
  std::mutex mutex_;
  std::atomic<size_t> lowest_{SIZE_MAX};
  std::exception_ptr error_;
};

// Threads take items in chunks of about this many input bytes: small
// enough that the last chunks leave no thread idle for long (a chunk codes
// in a few milliseconds), large enough that taking one costs nothing beside
// its items.
constexpr size_t CHUNK_BYTES = 32u << 10;
// Below this many input bytes per thread, starting a thread costs more
// than it saves.
constexpr size_t MIN_BYTES_PER_THREAD = 16u << 10;
// Counted for every item on top of its bytes, so that chunks of empty
// items end.
constexpr size_t ITEM_COST_BYTES = 64;

inline int threads_for(size_t total_bytes, size_t count, int requested) {
  const size_t useful = std::max<size_t>(1, total_bytes / MIN_BYTES_PER_THREAD);
  return static_cast<int>(std::min(
      {static_cast<size_t>(resolve_threads(requested)), useful, std::max<size_t>(count, 1)}));
}

// Where each chunk of items starts, and the end of the last one; and the
// input bytes of all the items, counted as threads_for counts them.
struct ItemChunks {
  std::vector<size_t> starts;
  size_t total_bytes = 0;

  explicit ItemChunks(const std::vector<size_t>& sizes) {
    size_t chunk_bytes = CHUNK_BYTES;
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (chunk_bytes >= CHUNK_BYTES) {
        starts.push_back(i);
        chunk_bytes = 0;
      }
      chunk_bytes += sizes[i] + ITEM_COST_BYTES;
      total_bytes += sizes[i] + ITEM_COST_BYTES;
    }
    starts.push_back(sizes.size());
  }
  size_t count() const { return starts.size() - 1; }
};

namespace batch_detail {
// What the caller's check threw, carried past the items' own error
// handling: an interrupt is no failure of the item it fired in. Recorded as
// one, it left the other threads coding their items to the end (a long
// item at a high level takes many seconds) before the batch gave up.
struct Interrupted {
  std::exception_ptr error;
};
inline thread_local codec_detail::InterruptCheck t_caller_check = nullptr;
inline void run_caller_check() {
  if (t_caller_check == nullptr) return;
  try {
    t_caller_check();
  } catch (...) {
    throw Interrupted{std::current_exception()};
  }
}
// Installs `check`, so wrapped, as the calling thread's interrupt check.
class CallerCheck {
 public:
  explicit CallerCheck(codec_detail::InterruptCheck check)
      : previous_(std::exchange(t_caller_check, check)), scope_(run_caller_check) {}
  ~CallerCheck() { t_caller_check = previous_; }
  CallerCheck(const CallerCheck&) = delete;
  CallerCheck& operator=(const CallerCheck&) = delete;

 private:
  codec_detail::InterruptCheck previous_;
  codec_detail::ScopedInterruptCheck scope_;
};
}  // namespace batch_detail

// Runs code(i) for every i below sizes.size() (sizes[i]: the input bytes of
// item i) on up to `threads` threads, which take chunks of items as they
// become free. `check` is the calling thread's interrupt check: it runs
// between chunks, while the calling thread waits for the others, and from
// inside its items as the coder goes. When it throws, every thread stops
// its item at the coder's next check, and its exception comes out as it
// was thrown. Otherwise the items after a failure are skipped, and the
// first failing item is thrown as ItemFailure.
template <typename Code>
void code_batch(const std::vector<size_t>& sizes, int threads, codec_detail::InterruptCheck check,
                Code&& code) {
  FirstFailure failure;
  const ItemChunks chunks(sizes);
  try {
    const batch_detail::CallerCheck interruptible(check);
    parallel_for(chunks.count(), threads_for(chunks.total_bytes, sizes.size(), threads),
                 [&](size_t chunk) {
                   // On the calling thread, the caller's check; on the
                   // others, whether the batch was given up.
                   codec_detail::check_interrupt();
                   for (size_t i = chunks.starts[chunk]; i < chunks.starts[chunk + 1]; ++i) {
                     if (failure.precedes(i)) return;
                     try {
                       code(i);
                     } catch (const batch_detail::Interrupted&) {
                       throw;
                     } catch (const parallel_detail::RoundAbandoned&) {
                       throw;
                     } catch (...) {
                       failure.record(i, std::current_exception());
                     }
                   }
                 });
  } catch (const batch_detail::Interrupted& interrupted) {
    std::rethrow_exception(interrupted.error);
  }
  failure.throw_if_any();
}

}  // namespace brevix
