// What the compressor and the decompressor share beyond the stream's
// grammar (stream_format.h): the interrupt and progress hooks of long
// calls. The compressor lives in encode/ (codec_encoder.cpp, with the match
// finder in codec_match_finder and the priced parse in
// codec_parse_priced.cpp), the decompressor in decode/codec_decoder.cpp.

#include "codec.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "codec_primer.h"
#include "f2_primed.h"
#include "f2_stream.h"
#include "f2_tokens.h"

void codec_detail::check_level(int level) {
  if (level < MIN_LEVEL || level > MAX_LEVEL)
    throw std::invalid_argument("brevix compression level must lie between " +
                                std::to_string(MIN_LEVEL) + " and " + std::to_string(MAX_LEVEL) +
                                ", got " + std::to_string(level));
}

void codec_detail::check_format(int format) {
  if (format != FORMAT_1 && format != FORMAT_2)
    throw std::invalid_argument("brevix stream format must be 1 or 2, got " +
                                std::to_string(format));
}

int codec_detail::stream_format(std::string_view packed) {
  if (!f2::is_tagged_stream(packed)) return FORMAT_1;
  // A primed format-2 stream has a tag of its own, but is format 2.
  const int tag = f2::tagged_format(packed);
  return tag == f2::PRIMED_TAG_NUMBER ? FORMAT_2 : tag;
}

f2::VocabView codec_detail::f2_vocab(const VocabTable& vocab) {
  return {&vocab, static_cast<uint32_t>(std::min<size_t>(vocab.size(), UINT32_MAX)),
          [](const void* table, uint32_t index) {
            return static_cast<const VocabTable*>(table)->entry(index);
          },
          [](const void* table, std::string_view key) {
            return static_cast<const VocabTable*>(table)->find(key);
          }};
}

const f2::PrimedStart& codec_detail::f2_primed_start(const Primer& primer,
                                                     const VocabTable& vocab) {
  std::call_once(primer.f2_once,
                 [&] { primer.f2_start = f2::build_primed_start(f2_vocab(vocab), primer.text); });
  return *primer.f2_start;
}

namespace {
thread_local codec_detail::InterruptCheck t_interrupt_check = nullptr;
thread_local std::atomic<uint64_t>* t_progress_report = nullptr;
}  // namespace

codec_detail::ScopedInterruptCheck::ScopedInterruptCheck(InterruptCheck check)
    : previous_(t_interrupt_check) {
  t_interrupt_check = check;
}

codec_detail::ScopedInterruptCheck::~ScopedInterruptCheck() { t_interrupt_check = previous_; }

void codec_detail::check_interrupt() {
  if (t_interrupt_check != nullptr) t_interrupt_check();
}

codec_detail::ScopedProgressReport::ScopedProgressReport(std::atomic<uint64_t>& bytes_done)
    : previous_(t_progress_report) {
  t_progress_report = &bytes_done;
}

codec_detail::ScopedProgressReport::~ScopedProgressReport() { t_progress_report = previous_; }

void codec_detail::report_progress(uint64_t bytes_done) {
  if (t_progress_report != nullptr) t_progress_report->store(bytes_done, std::memory_order_relaxed);
}

namespace {
struct Stretch {
  uint64_t from = 0;
  uint64_t to = 0;
  bool active = false;
};
thread_local Stretch t_stretch;
}  // namespace

codec_detail::ScopedProgressStretch::ScopedProgressStretch(uint64_t from, uint64_t to)
    : previous_from_(t_stretch.from),
      previous_to_(t_stretch.to),
      previous_active_(t_stretch.active) {
  t_stretch = {from, std::max(from, to), true};
}

codec_detail::ScopedProgressStretch::~ScopedProgressStretch() {
  t_stretch = {previous_from_, previous_to_, previous_active_};
}

void codec_detail::report_progress_share(uint64_t done, uint64_t total) {
  if (!t_stretch.active || t_progress_report == nullptr || total == 0) return;
  const uint64_t width = t_stretch.to - t_stretch.from;
  // Texts stay below 4 GiB and phases count at most that many units, so
  // the product fits; the division goes first for anything larger.
  const uint64_t part = width <= UINT32_MAX && total <= UINT32_MAX
                            ? width * std::min(done, total) / total
                            : width / total * std::min(done, total);
  report_progress(t_stretch.from + part);
}
