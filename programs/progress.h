// The progress line: one line on standard error, rewritten in place, with
// how far the input is, the speed and the ratio so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "codec.h"

namespace brevix::cli {

// Inputs smaller than this finish too soon for a progress line to help.
inline constexpr uint64_t PROGRESS_MIN_BYTES = uint64_t{4} << 20;

class Progress {
 public:
  // `enabled`: standard error is a terminal and the user did not ask for
  // quiet. `input_size` is 0 when unknown (a pipe); the line then shows
  // once that much has gone by.
  Progress(bool enabled, std::string name, uint64_t input_size);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `input_done`: bytes of the input consumed; `text` and `packed`: the
  // uncompressed and compressed sides of the work done so far (their ratio
  // is shown); `text_in_progress`: text worked on beyond `text` whose packed
  // size is not known yet (it counts for the speed only).
  void update(uint64_t input_done, uint64_t text, uint64_t packed, uint64_t text_in_progress = 0);
  // Redraws the line with the last figures and the time gone by: called
  // from inside the coding of a frame, which on a big frame takes seconds
  // between two updates.
  void tick();
  // Erases the line.
  void clear();

 private:
  bool enabled_;
  std::string name_;
  uint64_t input_size_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_;
  uint64_t input_done_ = 0;
  uint64_t text_ = 0;
  uint64_t packed_ = 0;
  uint64_t text_in_progress_ = 0;
  bool shown_ = false;
  size_t width_ = 0;  // of the line on screen
};

// While it lives, the coding on this thread calls `progress.tick()` (and
// checks for a pending signal) every few tens of thousands of tokens, so
// the line moves and Ctrl-C is answered while a large frame is coded.
class ProgressTicker {
 public:
  explicit ProgressTicker(Progress& progress);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  Progress* previous_;
  codec_detail::ScopedInterruptCheck check_;
};

}  // namespace brevix::cli
