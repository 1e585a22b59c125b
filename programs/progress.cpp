/*
 * Turns counts of bytes done into one status line, redrawn after a carriage return. update()
 * stores the figures and draws at most once per REFRESH; tick() feeds the stored figures back
 * through it, so the elapsed time and speed move between updates. ProgressTicker connects the
 * codec's hook to one Progress through a thread-local pointer, and clear() wipes the line.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "signals.h"

namespace brevix::cli {
namespace {

constexpr auto REFRESH = std::chrono::milliseconds(200);
constexpr size_t MAX_NAME = 40;

// Keeps the end of a long name: 50 bytes become "..." and the last 37, MAX_NAME in all.
std::string short_name(const std::string& name) {
  if (name.size() <= MAX_NAME) return name;
  return "..." + name.substr(name.size() - (MAX_NAME - 3));
}

void put(const std::string& s) {
  // Best effort: a failing terminal must not fail the work.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
}

}  // namespace

Progress::Progress(bool enabled, std::string name, uint64_t input_size)
    : enabled_(enabled),
      name_(short_name(std::move(name))),
      input_size_(input_size),
      start_(std::chrono::steady_clock::now()) {
  // A size of 0 means unknown, not small, so it stays enabled and update() does the holding back.
  if (input_size != 0 && input_size < PROGRESS_MIN_BYTES) enabled_ = false;
}

Progress::~Progress() { clear(); }

void Progress::update(uint64_t input_done, uint64_t text, uint64_t packed,
                      uint64_t text_in_progress) {
  // Stored before the early returns, so that tick() has the latest figures even when nothing was
  // drawn.
  input_done_ = input_done;
  text_ = text;
  packed_ = packed;
  text_in_progress_ = text_in_progress;
  if (!enabled_ || (input_size_ == 0 && input_done < PROGRESS_MIN_BYTES)) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_shown_ < REFRESH) return;
  last_shown_ = now;
  shown_ = true;

  const double seconds = std::chrono::duration<double>(now - start_).count();
  char buf[160];
  int n = 0;
  if (input_size_ != 0)
    n = std::snprintf(buf, sizeof buf, "%s: %3d%%", name_.c_str(),
                      static_cast<int>(100.0 * static_cast<double>(input_done) /
                                       static_cast<double>(input_size_)));
  else
    n = std::snprintf(buf, sizeof buf, "%s: %.1f MB", name_.c_str(),
                      static_cast<double>(input_done) / 1e6);
  std::string line(buf, static_cast<size_t>(std::max(n, 0)));
  if (seconds > 0) {
    std::snprintf(buf, sizeof buf, "  %.1f MB/s",
                  static_cast<double>(text + text_in_progress) / 1e6 / seconds);
    line += buf;
  }
  std::snprintf(buf, sizeof buf, "  %.0f s", seconds);
  line += buf;
  if (text != 0 && packed != 0) {
    std::snprintf(buf, sizeof buf, "  ratio %.3f",
                  static_cast<double>(text) / static_cast<double>(packed));
    line += buf;
  }
  std::string out = "\r" + line;
  // The carriage return erases nothing: when 46 characters follow 50, four spaces cover the old
  // tail.
  if (line.size() < width_) out.append(width_ - line.size(), ' ');
  width_ = line.size();
  put(out);
}

void Progress::tick() { update(input_done_, text_, packed_, text_in_progress_); }

namespace {

// The codec's hook is a plain function on one thread; this is the line it
// moves. Only the main thread installs it.
thread_local Progress* t_ticking = nullptr;

void tick_active_progress() {
  // Comes first because it may throw or end the process, and then nothing is redrawn.
  throw_if_interrupted();
  if (t_ticking != nullptr) t_ticking->tick();
}

}  // namespace

ProgressTicker::ProgressTicker(Progress& progress)
    : previous_(t_ticking), check_(tick_active_progress) {
  t_ticking = &progress;
}

// Puts back the outer ticker's line, so nested tickers must end in reverse order of creation.
ProgressTicker::~ProgressTicker() { t_ticking = previous_; }

void Progress::clear() {
  if (!shown_) return;
  std::string blank(1, '\r');
  blank.append(width_, ' ');
  blank += '\r';
  put(blank);
  shown_ = false;
  width_ = 0;
}

}  // namespace brevix::cli
