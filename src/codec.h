// The packed stream: compressor and decompressor.
//
// A packed stream is two varints (token count, leading-whitespace length),
// the leading whitespace verbatim, then one rANS payload holding every coded
// decision. It decodes only against the vocabulary and router state that
// wrote it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_error.h"
#include "router.h"
#include "stream_format.h"
#include "vocab_table.h"

// The tokenizer's index of a vocabulary's keys (encode/tokenizer.h), which
// only compressing needs.
class VocabKeyIndex;
// Format 2's view of a vocabulary (format/f2_tokens.h).
namespace f2 {
struct VocabView;
struct PrimedStart;
}  // namespace f2

namespace codec_detail {

// A check that long compress and decompress calls make on the calling thread
// every few hundred thousand tokens; it may throw to abandon the call (the
// Python module raises KeyboardInterrupt this way). Installed for the
// lifetime of a scope, on one thread.
using InterruptCheck = void (*)();
class ScopedInterruptCheck {
 public:
  explicit ScopedInterruptCheck(InterruptCheck check);
  ~ScopedInterruptCheck();
  ScopedInterruptCheck(const ScopedInterruptCheck&) = delete;
  ScopedInterruptCheck& operator=(const ScopedInterruptCheck&) = delete;

 private:
  InterruptCheck previous_;
};
// Runs the calling thread's check, if one is installed.
void check_interrupt();

// Where a compress call on this thread tells how far it has got, in bytes of
// its text: tokenizing the text fills a first stretch of them and coding it
// the rest, each phase in proportion to its work done (bytes tokenized,
// tokens coded), stored every few tens of thousands of tokens. A caller
// coding long texts on several threads reads them to show progress within
// each text. Installed for the lifetime of a scope, on one thread.
class ScopedProgressReport {
 public:
  explicit ScopedProgressReport(std::atomic<uint64_t>& bytes_done);
  ~ScopedProgressReport();
  ScopedProgressReport(const ScopedProgressReport&) = delete;
  ScopedProgressReport& operator=(const ScopedProgressReport&) = delete;

 private:
  std::atomic<uint64_t>* previous_;
};
// Stores how far the call has got, if the calling thread's scope asked.
void report_progress(uint64_t bytes_done);
// The stretch [from, to) of those bytes that the phase of the call running
// on this thread fills. Installed for a scope, on one thread.
class ScopedProgressStretch {
 public:
  ScopedProgressStretch(uint64_t from, uint64_t to);
  ~ScopedProgressStretch();
  ScopedProgressStretch(const ScopedProgressStretch&) = delete;
  ScopedProgressStretch& operator=(const ScopedProgressStretch&) = delete;

 private:
  uint64_t previous_from_;
  uint64_t previous_to_;
  bool previous_active_;
};
// Reports `done` of the phase's `total` units as that share of its
// stretch; nothing outside a stretch.
void report_progress_share(uint64_t done, uint64_t total);
// Tokens coded between two checks.
inline constexpr uint32_t INTERRUPT_CHECK_TOKENS = 1u << 16;

// Compression levels: how hard the compressor works to choose the cheapest
// coding of each token. Every level writes streams in the one format that
// every decoder reads; levels differ only in the choices the stream holds.
// Levels up to the default take the longest copy of earlier tokens that a
// greedy search finds (the lower levels search less); the default level's
// bytes never change. Levels above it choose every unit by its price under
// the models as they stand (a shortest-path parse over windows of tokens),
// and may code the text in other tokens that decode to the same bytes.
inline constexpr int MIN_LEVEL = 1;
inline constexpr int DEFAULT_LEVEL = 3;
inline constexpr int MAX_LEVEL = 9;

// The state every stream of a primed engine starts from instead of the
// fresh one: the models, router and previous expert that decoding the
// engine's primer stream leaves, and the primer's tokens, which
// back-references may copy as if they came before the text. The primer
// stream is an ordinary packed stream, written with the same vocabulary and
// router state and no primer. Immutable once built, so any number of
// threads may code with it at once.
struct Primer;
using PrimerRef = std::shared_ptr<const Primer>;

// What a stream is coded with: the vocabulary, the router matrix, the router
// state every stream starts from (the matrix's, or the primer's) and the
// primer, if any. An engine lends one to every call (brevix::Engine::setup);
// the codec sees nothing else of it.
struct CodecSetup {
  const VocabTable& vocab;
  const TransitionMatrix& router;
  const RouterState& start_router;
  const Primer* primer = nullptr;
};

// Decodes `packed_primer` and keeps the state it leaves. A damaged stream,
// or one whose text exceeds `max_size` bytes, is refused as decompress
// refuses it.
PrimerRef build_primer(std::string_view packed_primer, const VocabTable& vocab,
                       const TransitionMatrix& initial_matrix, uint64_t max_size);
// The primer's text, as its stream decodes.
std::string_view primer_text(const Primer& primer);

// Refuses, with std::invalid_argument, a level outside [MIN_LEVEL,
// MAX_LEVEL]. Every caller that takes a level from outside checks it here.
void check_level(int level);

// A stream refused because its text would exceed the caller's limit; a
// std::length_error like the header's errors, but distinguishable from them
// so that callers can say how to lift the limit.
class SizeLimitExceeded : public brevix::DataError<std::length_error> {
 public:
  explicit SizeLimitExceeded(const std::string& message)
      : DataError(brevix::ErrorKind::limit_exceeded, message) {}
  std::exception_ptr with_message(const std::string& message) const override {
    return std::make_exception_ptr(SizeLimitExceeded(message));
  }
};

}  // namespace codec_detail

namespace codec_detail {

// The codec's own entry points, on a setup (a primed setup's streams start
// from the state its primer leaves, and decode only with the same primer).
// Engines call them through brevix::compress_frame and decompress_frame
// (engine.h); the established compress_adaptive_moe and
// decompress_adaptive_moe are adapters over them (adaptive_moe.h).
//
// The packed stream of `text` at a compression level from MIN_LEVEL to
// MAX_LEVEL (any other level is std::invalid_argument), with `keys` the
// tokenizer's index of the setup's vocabulary. Every level writes streams
// that every decoder reads; the default level's bytes never change.
std::vector<uint8_t> compress_stream(const CodecSetup& setup, const VocabKeyIndex& keys,
                                     std::string_view text, int level = DEFAULT_LEVEL);
// The text of a packed stream. A stream whose text would exceed `max_size`
// bytes is refused with SizeLimitExceeded as soon as that shows, before the
// work is done; a damaged one with std::invalid_argument or
// std::length_error.
std::string decompress_stream(const CodecSetup& setup, std::string_view packed,
                              uint64_t max_size = UINT64_MAX);

// Stream formats. Format 1 is the packed stream above; format 2 codes each
// token by word contexts (docs/format.md, "Format 2"), and its streams name
// themselves by their first two bytes, so decompress_stream reads either.
inline constexpr int FORMAT_1 = 1;
inline constexpr int FORMAT_2 = 2;
// Refuses, with std::invalid_argument, a format brevix does not write.
void check_format(int format);
// The format a stream was written in: 1, 2, or the number a newer format's
// stream names.
int stream_format(std::string_view packed);
// The format-2 stream of `text` with the setup's vocabulary (format 2 codes
// no router), at a level from MIN_LEVEL to MAX_LEVEL; with a primer in the
// setup, a primed stream that starts from f2_primed_start.
std::vector<uint8_t> compress_stream_f2(const CodecSetup& setup, std::string_view text,
                                        int level = DEFAULT_LEVEL);
// Format 2's view of a vocabulary.
f2::VocabView f2_vocab(const VocabTable& vocab);
// Where a primed engine's format-2 streams start (its primer's models and
// tokens), built from the primer's text the first time any stream needs
// it, then shared by every stream and thread (`vocab` is the engine's,
// which holds the primer).
const f2::PrimedStart& f2_primed_start(const Primer& primer, const VocabTable& vocab);

}  // namespace codec_detail
