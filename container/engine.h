// An engine: one vocabulary and one router state, and optionally a primer,
// loaded once and never changed afterwards, so any number of threads may
// code with it at once.
// Replacing the assets means building a new engine and handing out the new
// pointer; calls that started with the old one finish with it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "router.h"
#include "tokenizer.h"
#include "vocab.h"

namespace brevix {

struct Engine {
  VocabData vocab;
  VocabKeyIndex key_index;  // tokenizer tables of vocab's keys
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
};

// The most text a primer may hold.
inline constexpr uint64_t MAX_PRIMER_TEXT = 16u << 20;

using EngineRef = std::shared_ptr<const Engine>;

// Checks that the codec can run on a vocabulary (its expert size) or a
// router state (its shape); throw std::invalid_argument naming the problem.
void check_vocab(const VocabData& vocab);
void check_router(const TransitionMatrix& router, int expert_count);

// Checks the assets and builds the engine; an empty `primer_stream` means
// no primer. A primer stream that does not decode with the vocabulary and
// router, or holds more than MAX_PRIMER_TEXT bytes, is std::invalid_argument.
EngineRef make_engine(VocabData vocab, TransitionMatrix router, std::string primer_stream = {});

// Loads the word list and router state the way init does: an empty or
// unreadable path selects the embedded asset, with a notice on `log`.
EngineRef load_engine(const std::string& vocab_path, const std::string& router_path,
                      std::ostream& log);

// The engine of the embedded word list and router state, built once.
EngineRef default_engine();

uint64_t asset_fingerprint(const VocabData& vocab, const TransitionMatrix& router,
                           std::string_view primer_stream = {});

// "0x" and sixteen lower-case hex digits.
std::string format_fingerprint(uint64_t fingerprint);

// The raw packed stream of `text` at a compression level (every level
// writes streams that every decoder reads; the default level's bytes never
// change). A level outside [MIN_LEVEL, MAX_LEVEL] is std::invalid_argument.
inline constexpr int MIN_LEVEL = codec_detail::MIN_LEVEL;
inline constexpr int DEFAULT_LEVEL = codec_detail::DEFAULT_LEVEL;
inline constexpr int MAX_LEVEL = codec_detail::MAX_LEVEL;
std::vector<uint8_t> compress_raw(const Engine& engine, std::string_view text,
                                  int level = DEFAULT_LEVEL);

// The text of a raw packed stream. A stream whose text would be longer than
// `max_size` bytes is refused with std::length_error as soon as that shows.
std::string decompress_raw(const Engine& engine, std::string_view packed,
                           uint64_t max_size = std::numeric_limits<uint64_t>::max());

// The assets as a self-contained byte string (entries in index order, then
// the matrix, then the primer stream if there is one) and back.
// engine_from_asset_bytes refuses malformed input with
// std::invalid_argument.
std::string asset_bytes(const Engine& engine);
EngineRef engine_from_asset_bytes(std::string_view bytes);

}  // namespace brevix
