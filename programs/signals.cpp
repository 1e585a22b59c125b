#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace brevix::cli {
namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_cleanup_armed = 0;
char g_cleanup_path[PATH_MAX];
// Set and read by the main thread only.
const EndAtOnceOnSignal* g_end_at_once = nullptr;

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls here.
extern "C" void on_signal(int signal) {
  if (g_signal == 0) {
    g_signal = signal;
    return;
  }
  if (g_cleanup_armed) unlink(g_cleanup_path);
  ::signal(signal, SIG_DFL);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

void install_signal_handlers() {
  // Past the file size limit (ulimit -f) a write fails with EFBIG, which is
  // reported and cleaned up like a full disk, instead of the signal ending
  // the program with its temporary file in place.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signal : HANDLED_SIGNALS) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on a terminal or a pipe returns EINTR,
    // so Ctrl-C takes effect even while waiting for input. SA_NODEFER lets
    // the handler's own raise() end the process at once.
    action.sa_flags = SA_NODEFER;
    sigaction(signal, &action, nullptr);
  }
}

int pending_signal() { return g_signal; }

void throw_if_interrupted() {
  const int signal = g_signal;
  if (signal == 0) return;
  if (g_end_at_once != nullptr) g_end_at_once->end(signal);
  throw Interrupted(signal);
}

EndAtOnceOnSignal::EndAtOnceOnSignal(std::function<void()> before_exit)
    : before_exit_(std::move(before_exit)), previous_(g_end_at_once) {
  g_end_at_once = this;
}

EndAtOnceOnSignal::~EndAtOnceOnSignal() { g_end_at_once = previous_; }

void EndAtOnceOnSignal::end(int signal) const {
  if (before_exit_) before_exit_();
  if (g_cleanup_armed) unlink(g_cleanup_path);
  exit_by_signal(signal);
}

void set_emergency_cleanup(const char* path) {
  g_cleanup_armed = 0;
  if (path == nullptr || std::strlen(path) >= sizeof g_cleanup_path) return;
  std::strcpy(g_cleanup_path, path);
  g_cleanup_armed = 1;
}

void exit_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace brevix::cli
