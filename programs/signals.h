// Ctrl-C, SIGTERM and SIGHUP: the first one only raises a flag, which the
// work checks between batches and reads, so the files being written are
// removed by the normal unwinding (or, where frame workers would hold that
// up, inside an EndAtOnceOnSignal, as below). A second one while that runs
// removes the registered temporary file and ends the process at once.
#pragma once

#include <exception>
#include <functional>

namespace brevix::cli {

// Thrown where the work notices a pending signal.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal) : signal_(signal) {}
  int signal() const { return signal_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int signal_;
};

// Installs the handlers, leaving alone signals that were ignored when the
// program started (as under nohup).
void install_signal_handlers();

// The signal that arrived, or 0.
int pending_signal();

// Throws Interrupted when a signal has arrived, or, inside an
// EndAtOnceOnSignal, ends the process.
void throw_if_interrupted();

// While it lives, a signal noticed by throw_if_interrupted() (the readers'
// and writers' polls, reads, the coder's checks on this thread) ends the
// process there and then instead of being thrown: `before_exit` runs, the
// registered temporary file is removed and the process ends by the signal,
// as a second signal ends it. Unwinding would wait for every frame worker
// to reach its coder's next check, which on some texts comes seconds
// later, while nothing the workers hold needs cleaning up: the files being
// written are the unnamed or registered temporary ones.
class EndAtOnceOnSignal {
 public:
  explicit EndAtOnceOnSignal(std::function<void()> before_exit);
  ~EndAtOnceOnSignal();
  EndAtOnceOnSignal(const EndAtOnceOnSignal&) = delete;
  EndAtOnceOnSignal& operator=(const EndAtOnceOnSignal&) = delete;

  [[noreturn]] void end(int signal) const;

 private:
  std::function<void()> before_exit_;
  const EndAtOnceOnSignal* previous_;
};

// The file a second signal removes before ending the process; nullptr for
// none. The path is copied.
void set_emergency_cleanup(const char* path);

// Ends the process the way the signal would have, so that a calling shell
// sees it was interrupted (status 130 for SIGINT, 143 for SIGTERM).
[[noreturn]] void exit_by_signal(int signal);

}  // namespace brevix::cli
