// Runs independent jobs on a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "codec.h"

namespace brevix {

namespace parallel_detail {
// Jobs on the helper threads stop early once a job of their round has
// failed (the caller's interrupt check among them): the codec runs this
// check every so much work, so a round ends soon after a failure instead of
// when every long job has finished.
struct RoundAbandoned {};
inline thread_local const std::atomic<bool>* t_round_failed = nullptr;
inline void stop_if_round_failed() {
  if (t_round_failed != nullptr && t_round_failed->load(std::memory_order_relaxed))
    throw RoundAbandoned{};
}
// Installs that check on a helper thread for as long as it lives.
class HelperThreadCheck {
 public:
  explicit HelperThreadCheck(const std::atomic<bool>& failed) : check_(stop_if_round_failed) {
    t_round_failed = &failed;
  }
  ~HelperThreadCheck() { t_round_failed = nullptr; }

 private:
  codec_detail::ScopedInterruptCheck check_;
};
// How often a calling thread that waits for helpers runs its check.
inline constexpr std::chrono::milliseconds CHECK_WHILE_WAITING{100};
}  // namespace parallel_detail

// The thread count a caller asked for, with 0 meaning one per core.
inline int resolve_threads(int requested) {
  if (requested > 0) return std::min(requested, 256);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

// Calls job(i) for every i below `count`, on at most `threads` threads (the
// calling thread is one of them). The first exception a job throws is
// rethrown once every thread has stopped; jobs not yet started are skipped.
template <typename Job>
void parallel_for(size_t count, int threads, Job&& job) {
  const size_t workers = std::min(count, static_cast<size_t>(std::max(threads, 1)));
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&] {
    for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  std::mutex helpers_mutex;
  std::condition_variable helpers_done;
  size_t helpers_running = workers - 1;
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (size_t t = 1; t < workers; ++t)
    pool.emplace_back([&] {
      {
        const parallel_detail::HelperThreadCheck check(failed);
        run();
      }
      const std::lock_guard<std::mutex> lock(helpers_mutex);
      if (--helpers_running == 0) helpers_done.notify_one();
    });
  run();
  // The calling thread's own jobs are done, but the helpers' may run for
  // seconds more: it keeps running its check meanwhile, so that a caller's
  // progress line moves and Ctrl-C stops the round.
  {
    std::unique_lock<std::mutex> lock(helpers_mutex);
    while (!helpers_done.wait_for(lock, parallel_detail::CHECK_WHILE_WAITING,
                                  [&] { return helpers_running == 0; })) {
      lock.unlock();
      try {
        codec_detail::check_interrupt();
      } catch (...) {
        const std::lock_guard<std::mutex> failure_lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
      lock.lock();
    }
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Threads that live as long as their owner and run one round of jobs at a
// time, as parallel_for does: a reader of many small frames would
// otherwise start and join threads for every few frames, which costs far
// more than decoding them.
class WorkerPool {
 public:
  explicit WorkerPool(int threads) : threads_(std::max(threads, 1)) {}
  ~WorkerPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls job(i) for every i below `count` on the pool's threads and the
  // calling thread. The first exception a job throws is rethrown once the
  // round has stopped; jobs not yet started are skipped.
  void run(size_t count, const std::function<void(size_t)>& job) {
    if (count <= 1 || threads_ <= 1) {
      for (size_t i = 0; i < count; ++i) job(i);
      return;
    }
    start_workers();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      count_ = count;
      next_ = 0;
      failed_ = false;
      failure_ = nullptr;
      busy_ = workers_.size();
      ++round_;
    }
    start_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void start_workers() {
    // Started on first use, so a reader that never decodes starts none.
    while (workers_.size() + 1 < static_cast<size_t>(threads_))
      workers_.emplace_back([this] { serve(); });
  }

  void serve() {
    const parallel_detail::HelperThreadCheck check(failed_);
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
      }
      work();
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  void work() {
    for (size_t i; !failed_.load(std::memory_order_relaxed) && (i = next_.fetch_add(1)) < count_;) {
      try {
        (*job_)(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_mutex_);
        if (!failure_) failure_ = std::current_exception();
        failed_ = true;
      }
    }
  }

  const int threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;  // guards the round's setup, busy_, round_ and stopping_
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
  size_t busy_ = 0;
  uint64_t round_ = 0;
  bool stopping_ = false;
};

}  // namespace brevix
