// The thread plumbing of the batch paths (lists of items and Arrow
// columns): items coded on a few native threads (code_batch, batch.h) with
// the interpreter lock released, each thread taking the next chunk of items
// as soon as it is done with one, and Ctrl-C checked on the calling thread;
// their results kept in the input's order; and the first failing item's
// error raised with its position.
//
// An item that fails is reported by its position, and when several fail the
// lowest position is the one reported, whatever the thread count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch.h"
#include "engine.h"
#include "python_api.h"

namespace brevix::python {

// The same kind of exception with "item N: " before its message, so the
// Python exception type stays the one a single call would raise.
[[noreturn]] void rethrow_at(size_t index, const std::exception_ptr& error);

// While it lives, the calling thread's check for Ctrl-C during a batch
// (check_if_due, which code_batch runs between its chunks, while it waits
// for the other threads, and from inside long items) looks at the signals
// once CHECK_WHILE_WAITING has passed since the batch started or the last
// look, not every time: taking the interpreter lock may wait for another
// Python thread's turn.
class PeriodicSignalCheck {
 public:
  PeriodicSignalCheck();
  PeriodicSignalCheck(const PeriodicSignalCheck&) = delete;
  PeriodicSignalCheck& operator=(const PeriodicSignalCheck&) = delete;
  static void check_if_due();
};

// Runs code(i) for every i below sizes.size() (sizes[i]: the input bytes of
// item i) on up to `threads` threads, as code_batch does, checking for
// signals on the calling thread as it goes: Ctrl-C stops every thread's
// item and raises KeyboardInterrupt. Skips the items after a failure and
// throws ItemFailure for the first failing item.
template <typename Code>
void code_items_or_fail(const std::vector<size_t>& sizes, int threads, Code&& code) {
  const PeriodicSignalCheck signals;
  code_batch(sizes, threads, PeriodicSignalCheck::check_if_due, std::forward<Code>(code));
}

// As code_items_or_fail, raising the failing item's own error with its
// position in the message.
template <typename Code>
void code_items(const std::vector<size_t>& sizes, int threads, Code&& code) {
  try {
    code_items_or_fail(sizes, threads, std::forward<Code>(code));
  } catch (const ItemFailure& failure) {
    rethrow_at(failure.index, failure.error);
  }
}

// The coded items of a batch. Each is copied, as soon as it is done, to the
// end of an arena of the thread that coded it, and the coder's own vector
// is freed at once: kept alive one by one, a batch's results end up as
// many small heap blocks between the coder's short-lived ones, and the
// allocator's searches through the fragmented heap grow until they cost a
// third of the coding time.
class ResultStore {
 public:
  explicit ResultStore(size_t count) : places_(count) {}

  // Called once per item, from the thread that coded it.
  void put(size_t index, std::string_view bytes) {
    std::string& arena = arena_of_this_thread();
    places_[index] = Place{&arena, arena.size(), bytes.size()};
    arena.append(bytes);
  }
  // Empty for an item that was not put (a null, or one after a failure).
  std::string_view get(size_t index) const {
    const Place& p = places_[index];
    if (p.arena == nullptr) return {};
    return std::string_view(*p.arena).substr(p.offset, p.size);
  }
  size_t size() const { return places_.size(); }
  uint64_t total_bytes() const {
    uint64_t total = 0;
    for (const std::string& arena : arenas_) total += arena.size();
    return total;
  }

 private:
  struct Place {
    const std::string* arena = nullptr;
    size_t offset = 0;
    size_t size = 0;
  };

  std::string& arena_of_this_thread() {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = arena_of_.try_emplace(std::this_thread::get_id(), nullptr);
    if (inserted) it->second = &arenas_.emplace_back();
    return *it->second;
  }

  std::vector<Place> places_;
  std::mutex mutex_;  // guards the two below
  std::deque<std::string> arenas_;
  std::unordered_map<std::thread::id, std::string*> arena_of_;
};

inline std::string_view as_chars(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A UnicodeDecodeError for item `index`, as decoding it alone would raise,
// with the position in its reason.
[[noreturn]] void raise_decode_error(size_t index, std::string_view text);

// A batch's limit on decoded text: an explicit max_size holds each item to
// it, while the default limit counts the whole batch, so that many small
// hostile items cannot each demand the default's floor.
class BatchLimit {
 public:
  BatchLimit(RawLimit limit, const std::vector<size_t>& sizes) : limit_(limit) {
    uint64_t packed = 0;
    for (size_t size : sizes) packed += size;
    batch_ = limit_.for_size(packed);
  }

  // Called from several threads at once; under the default, each item may
  // have what the items decoded before it left over.
  std::string decode(const Engine& engine, std::string_view packed);

 private:
  RawLimit limit_;
  uint64_t batch_;
  std::atomic<uint64_t> produced_{0};
};

}  // namespace brevix::python
