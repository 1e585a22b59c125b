// Runs independent jobs on a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "codec.h"

namespace brevix {

namespace parallel_detail {
// Jobs on the helper threads stop early once a job of their round has
// failed (the caller's interrupt check among them), or once a job queue
// gives up their job: the codec runs this check every so much work, so the
// work ends soon after a failure instead of when every long job has
// finished.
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
// Jobs handed in one after another, run on threads that live as long as
// the queue, and handed back in the order they came in. A thread that
// finishes a job takes the next waiting one at once, so a slow job holds up
// only the thread that runs it, not a round of others; the caller's thread
// hands in work and takes results back while the workers code.
//
// At most `window` jobs are held at a time (waiting, running, or done but
// not yet taken back): that bounds the memory they hold, and how far
// finished jobs can run ahead of a slow one. With one thread there are no
// workers: each job runs on the calling thread when it is waited for.
//
// A job that throws halts the queue: no later job starts, and those running
// stop at their next interrupt check. Its exception reaches the caller when
// the caller waits for that job, after every earlier job has been handed
// back, so the first failure in the jobs' order is the one reported,
// whatever the thread count. Whenever take_front() throws (a job's failure
// or the caller's own check), every job still held is stopped and set back
// to wait: nothing is lost, and the next submit() or take_front() starts
// them again.
//
// `Job` has a `void run()`, which may be called again after it was stopped.
template <typename Job>
class OrderedJobQueue {
 public:
  OrderedJobQueue(int threads, size_t window)
      : threads_(std::max(threads, 1)), window_(std::max<size_t>(window, 1)) {}
  ~OrderedJobQueue() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (const std::unique_ptr<Slot>& slot : slots_) slot->abandon = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  OrderedJobQueue(const OrderedJobQueue&) = delete;
  OrderedJobQueue& operator=(const OrderedJobQueue&) = delete;

  // All calls come from the one thread that hands in and takes back jobs.
  bool empty() const { return slots_.empty(); }
  bool full() const { return slots_.size() >= window_; }
  size_t window() const { return window_; }
  // Calls f(const Job&) for every job held, oldest first: for progress
  // figures, read from what the jobs publish atomically.
  template <typename F>
  void for_each(F&& f) const {
    for (const std::unique_ptr<Slot>& slot : slots_) f(*slot->job);
  }

  // Hands in a job; the queue must not be full.
  void submit(std::unique_ptr<Job> job) {
    if (full()) throw std::logic_error("job queue is full");
    start_workers();
    auto slot = std::make_unique<Slot>();
    slot->job = std::move(job);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      to_start_.push_back(slot.get());
      slots_.push_back(std::move(slot));
      paused_ = false;
    }
    work_.notify_all();
  }

  // True when the oldest job has finished (never, without workers).
  bool front_done() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !slots_.empty() && slots_.front()->state == State::DONE;
  }

  // Waits for the oldest job and hands it back, or throws what it threw.
  // While waiting, the calling thread runs its interrupt check as the wait
  // starts and every CHECK_WHILE_WAITING; without workers it runs the job itself, whose
  // coder runs that check as it goes.
  std::unique_ptr<Job> take_front() {
    if (slots_.empty()) throw std::logic_error("no job to take");
    resume();
    Slot& front = *slots_.front();
    try {
      if (workers_.empty())
        front.job->run();
      else
        wait_for(front);
    } catch (...) {
      set_back_to_wait();
      throw;
    }
    std::unique_ptr<Job> job = std::move(front.job);
    const std::lock_guard<std::mutex> lock(mutex_);
    slots_.pop_front();
    return job;
  }

 private:
  enum class State { WAITING, RUNNING, DONE, FAILED, STOPPED };
  struct Slot {
    std::unique_ptr<Job> job;
    State state = State::WAITING;
    std::exception_ptr error;
    std::atomic<bool> abandon{false};  // stops the job at its next check
  };

  void resume() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!paused_) return;
      paused_ = false;
    }
    work_.notify_all();
  }

  void start_workers() {
    // Started on first use, so a reader that never decodes starts none.
    if (threads_ <= 1 || !workers_.empty()) return;
    for (int t = 0; t < threads_; ++t) workers_.emplace_back([this] { serve(); });
  }

  void serve() {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || (!failed_ && !paused_ && !to_start_.empty()); });
        if (stopping_) return;
        slot = to_start_.front();
        to_start_.pop_front();
        slot->state = State::RUNNING;
        ++running_;
      }
      State outcome = State::DONE;
      std::exception_ptr error;
      try {
        const parallel_detail::HelperThreadCheck check(slot->abandon);
        slot->job->run();
      } catch (const parallel_detail::RoundAbandoned&) {
        outcome = State::STOPPED;
      } catch (...) {
        outcome = State::FAILED;
        error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot->state = outcome;
        slot->error = std::move(error);
        if (outcome == State::FAILED) halt_after(slot);
        --running_;
      }
      done_.notify_all();
    }
  }

  // The caller takes back no job after `failed` before it has seen the
  // failure: those jobs stop. Called with the mutex held.
  void halt_after(const Slot* failed) {
    failed_ = true;
    bool after = false;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      if (after) slot->abandon = true;
      if (slot.get() == failed) after = true;
    }
  }

  void wait_for(const Slot& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto finished = [&] { return slot.state == State::DONE || slot.state == State::FAILED; };
    // Checked as the wait starts too, so that every wait answers Ctrl-C.
    while (!finished()) {
      lock.unlock();
      codec_detail::check_interrupt();
      lock.lock();
      done_.wait_for(lock, parallel_detail::CHECK_WHILE_WAITING, finished);
    }
    if (slot.state == State::FAILED) std::rethrow_exception(slot.error);
  }

  // Stops every job held, waits for the workers to let go of them, and
  // queues again, in order, every one that had not finished.
  void set_back_to_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    for (const std::unique_ptr<Slot>& slot : slots_) slot->abandon = true;
    done_.wait(lock, [&] { return running_ == 0; });
    failed_ = false;
    to_start_.clear();
    for (const std::unique_ptr<Slot>& slot : slots_) {
      slot->abandon = false;
      if (slot->state == State::DONE) continue;
      slot->state = State::WAITING;
      slot->error = nullptr;
      to_start_.push_back(slot.get());
    }
  }

  const int threads_;
  const size_t window_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;  // guards the fields below, and slots_ while it changes
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<Slot>> slots_;  // oldest first
  std::deque<Slot*> to_start_;               // in the order handed in
  size_t running_ = 0;
  bool failed_ = false;  // a job failed: no later one starts
  bool paused_ = false;  // the caller gave up waiting: nothing starts until it calls again
  bool stopping_ = false;
};

}  // namespace brevix
