// An engine: one vocabulary and one router state, and optionally a primer,
// loaded once and never changed afterwards, so any number of threads may
// code with it at once.
// Replacing the assets means building a new engine and handing out the new
// pointer; calls that started with the old one finish with it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "codec_report.h"
#include "fingerprint.h"
#include "router.h"
#include "vocab.h"
#include "vocab_table.h"

namespace brevix {

class Engine {
 public:
  Engine(VocabTable vocab, TransitionMatrix router, std::string primer_stream,
         uint64_t fingerprint);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  VocabTable vocab;
  TransitionMatrix router;
  // A primed engine's streams start from the state its primer stream (a
  // packed stream of sample text, written with this vocabulary and router)
  // leaves; an engine without one starts every stream afresh.
  std::string primer_stream;
  codec_detail::PrimerRef primer;
  // Hash of the vocabulary (in index order), the router matrix and the
  // primer stream: two engines decode each other's streams exactly when
  // their fingerprints agree.
  uint64_t fingerprint;

  // The router state every stream of this engine starts from: the primer's,
  // or the one `router` gives, built here once rather than by every call.
  const RouterState& start_router() const;

  // What the codec codes this engine's streams with.
  codec_detail::CodecSetup setup() const { return {vocab, router, start_router(), primer.get()}; }

  // The tokenizer's tables of the vocabulary's keys. Only compressing needs
  // them, so they are built on first use: a process that only decodes, or
  // codes nothing, never pays for them.
  const VocabKeyIndex& key_index() const;

 private:
  // Built with the engine; empty for a matrix of the wrong shape, which
  // make_engine refuses (start_router() then throws std::invalid_argument).
  std::optional<RouterState> fresh_router_;
  mutable std::once_flag key_index_once_;
  // Held by pointer, so that this header needs only the name of the
  // tokenizer's type and the decompressor builds without the tokenizer.
  mutable std::unique_ptr<const VocabKeyIndex> key_index_;
};

// Engines built and not yet destroyed in this process, and the most there
// have been at once since the last reset_engines_alive_peak(): what the
// callers that build engines from asset bytes (readers, caches) keep alive.
uint64_t engines_alive();
uint64_t engines_alive_peak();
void reset_engines_alive_peak();

// The most text a primer may hold.
inline constexpr uint64_t MAX_PRIMER_TEXT = 16u << 20;

using EngineRef = std::shared_ptr<const Engine>;

// Checks the assets and builds the engine; an empty `primer_stream` means
// no primer. A word list too long for the packed stream, a router state of
// the wrong shape, or a primer stream that does not decode with the
// vocabulary and router (or holds more than MAX_PRIMER_TEXT bytes) is an
// AssetError (asset_loader.h) naming the asset at fault.
EngineRef make_engine(const VocabTable& vocab, TransitionMatrix router,
                      std::string primer_stream = {});
EngineRef make_engine(const VocabData& vocab, TransitionMatrix router,
                      std::string primer_stream = {});

// The engine of the embedded word list and router state. Its tables are
// built when brevix is built and read in place, so this costs next to
// nothing, even the first time.
EngineRef default_engine();

// What `brevix -V` reports of the embedded engine, without building it.
struct EmbeddedIdentity {
  uint64_t fingerprint;
  uint64_t entries;
  int experts;
};
EmbeddedIdentity embedded_identity();

// Compression levels, as the codec defines them; a level outside
// [MIN_LEVEL, MAX_LEVEL] is std::invalid_argument.
inline constexpr int MIN_LEVEL = codec_detail::MIN_LEVEL;
inline constexpr int DEFAULT_LEVEL = codec_detail::DEFAULT_LEVEL;
inline constexpr int MAX_LEVEL = codec_detail::MAX_LEVEL;
using codec_detail::check_level;

// Stream formats (codec.h): 1, the packed stream every brevix reads, and 2,
// the context-modelled word coder.
inline constexpr int FORMAT_1 = codec_detail::FORMAT_1;
inline constexpr int FORMAT_2 = codec_detail::FORMAT_2;
using codec_detail::check_format;

// How a frame or raw stream is coded: its format and its level.
struct Coding {
  int format = FORMAT_1;
  int level = DEFAULT_LEVEL;
};
// Checks both, as check_format and check_level do.
void check_coding(const Coding& coding);

// The one place every caller (the container, the batch paths, the assets'
// records, training, the command line and the extension) codes a stream
// with an engine: the stream of `text` in the coding's format, and the text
// of a stream of either format, which names itself. A stream whose text
// would exceed `max_size` bytes is refused with SizeLimitExceeded as soon as
// that shows; a damaged one with std::invalid_argument or std::length_error.
std::vector<uint8_t> compress_frame(const Engine& engine, std::string_view text, Coding coding);
std::string decompress_frame(const Engine& engine, std::string_view packed,
                             uint64_t max_size = UINT64_MAX);

}  // namespace brevix

namespace codec_detail {
// compress_stream_with_report on an engine.
std::vector<uint8_t> compress_with_report(const brevix::Engine& engine, std::string_view text,
                                          CompressReport& report, int level = DEFAULT_LEVEL,
                                          bool plain_payload = false,
                                          int rerolls = REROLLS_BEFORE_MENDING);
}  // namespace codec_detail
