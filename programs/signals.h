// Ctrl-C, SIGTERM and SIGHUP: the first one only raises a flag, which the
// work checks between batches and reads, so the files being written are
// removed by the normal unwinding. A second one while that runs removes the
// registered temporary file and ends the process at once.
#pragma once

#include <exception>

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

void throw_if_interrupted();

// The file a second signal removes before ending the process; nullptr for
// none. The path is copied.
void set_emergency_cleanup(const char* path);

// Ends the process the way the signal would have, so that a calling shell
// sees it was interrupted (status 130 for SIGINT, 143 for SIGTERM).
[[noreturn]] void exit_by_signal(int signal);

}  // namespace brevix::cli
