/*
 * Builds engines from a vocabulary, a router matrix and an optional primer stream, and passes
 * compress and decompress calls on to the codec. The public builders check sizes and shapes first,
 * take the fingerprint, and then share one construction step that also decodes the primer. Coding
 * calls read the finished engine through its setup; only the tokenizer's key tables are filled in
 * later, once, on first use. Two process-wide atomic counters follow how many engines are alive
 * and their peak.
 */
#include "engine.h"

#include <atomic>
#include <stdexcept>

#include "asset_loader.h"
#include "codec.h"
#include "codec_primer.h"
#include "embedded_engine.h"
#include "tokenizer.h"

namespace brevix {
namespace {
std::atomic<uint64_t> g_engines_alive{0};
std::atomic<uint64_t> g_engines_alive_peak{0};

// fetch_add returns the count before the addition, hence the + 1. A failed exchange reloads
// `peak`, so the loop ends once this thread has stored its count or another has stored one at
// least as high: with alive 5 and peak 3, a rival's 6 makes the exchange fail, and 5 > 6 stops the
// loop.
void count_engine_built() {
  const uint64_t alive = g_engines_alive.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t peak = g_engines_alive_peak.load(std::memory_order_relaxed);
  while (alive > peak && !g_engines_alive_peak.compare_exchange_weak(peak, alive)) {
  }
}
}  // namespace

uint64_t engines_alive() { return g_engines_alive.load(std::memory_order_relaxed); }
uint64_t engines_alive_peak() { return g_engines_alive_peak.load(std::memory_order_relaxed); }
// Restarts from the engines still alive, not from zero, since those count towards the next peak
// too.
void reset_engines_alive_peak() { g_engines_alive_peak.store(engines_alive()); }

Engine::Engine(VocabTable vocab, TransitionMatrix router, std::string primer_stream,
               uint64_t fingerprint)
    : vocab(std::move(vocab)),
      router(std::move(router)),
      primer_stream(std::move(primer_stream)),
      fingerprint(fingerprint) {
  // `this->` matters: the parameter of the same name has already been moved from, and only the
  // member holds the matrix.
  if (is_square_matrix(this->router, static_cast<int>(this->router.size())))
    fresh_router_.emplace(this->router);
  // Counted last, because a constructor that throws never runs the destructor, and the count would
  // then stay one too high.
  count_engine_built();
}

const RouterState& Engine::start_router() const {
  if (primer) return *primer->router;
  if (!fresh_router_) throw std::invalid_argument("router state is not a square matrix");
  return *fresh_router_;
}

Engine::~Engine() { g_engines_alive.fetch_sub(1, std::memory_order_relaxed); }

const VocabKeyIndex& Engine::key_index() const {
  // Threads that arrive together wait for one build. If it throws, the flag stays unset and the
  // next call tries again.
  std::call_once(key_index_once_,
                 [this] { key_index_ = std::make_unique<const VocabKeyIndex>(vocab); });
  return *key_index_;
}

namespace {

EngineRef build_engine(VocabTable vocab, TransitionMatrix router, std::string primer_stream,
                       uint64_t fingerprint) {
  auto engine = std::make_shared<Engine>(std::move(vocab), std::move(router),
                                         std::move(primer_stream), fingerprint);
  // The primer refers to the engine's vocabulary, so it is built in place.
  if (!engine->primer_stream.empty()) {
    // While this runs `engine->primer` is still null. If decoding throws, the shared pointer
    // destroys the half-built engine, which also lowers the alive count.
    try {
      engine->primer = codec_detail::build_primer(engine->primer_stream, engine->vocab,
                                                  engine->router, MAX_PRIMER_TEXT);
    } catch (const std::exception& e) {
      throw AssetError(AssetErrorKind::malformed, Asset::primer, "",
                       std::string("the engine's primer does not decode: ") + e.what());
    }
  }
  return engine;
}

void check_vocab_size(int expert_size) {
  if (expert_size > codec_detail::MAX_EXPERT_SIZE)
    throw AssetError(AssetErrorKind::limits, Asset::word_list, "",
                     "word list too long: packed streams index at most 1048576 entries (32768 "
                     "per expert); this one needs " +
                         std::to_string(expert_size) + " per expert");
}

}  // namespace

void check_vocab(const VocabData& vocab) { check_vocab_size(vocab.expert_size); }

void check_router(const TransitionMatrix& router, int expert_count) {
  if (!is_square_matrix(router, expert_count))
    throw AssetError(AssetErrorKind::malformed, Asset::router_state, "",
                     "router state must have " + std::to_string(expert_count) + " rows of " +
                         std::to_string(expert_count) + " cells");
}

EngineRef make_engine(const VocabTable& vocab, TransitionMatrix router, std::string primer_stream) {
  check_vocab_size(vocab.expert_size());
  check_router(router, vocab.expert_count());
  // Must come before the next line, which moves the router and primer stream away.
  const uint64_t fingerprint = asset_fingerprint(vocab, router, primer_stream);
  return build_engine(vocab, std::move(router), std::move(primer_stream), fingerprint);
}

// Checks the size before the table is built from the data, so an oversized list is refused early;
// the overload it calls checks again.
EngineRef make_engine(const VocabData& vocab, TransitionMatrix router, std::string primer_stream) {
  check_vocab(vocab);
  return make_engine(VocabTable(vocab), std::move(router), std::move(primer_stream));
}

}  // namespace brevix

void brevix::check_coding(const Coding& coding) {
  check_format(coding.format);
  check_level(coding.level);
}

std::vector<uint8_t> brevix::compress_frame(const Engine& engine, std::string_view text,
                                            Coding coding) {
  // Format 2 takes no key index, so this path never triggers building those tables.
  if (coding.format == FORMAT_2)
    return codec_detail::compress_stream_f2(engine.setup(), text, coding.level);
  check_format(coding.format);
  return codec_detail::compress_stream(engine.setup(), engine.key_index(), text, coding.level);
}

std::string brevix::decompress_frame(const Engine& engine, std::string_view packed,
                                     uint64_t max_size) {
  return codec_detail::decompress_stream(engine.setup(), packed, max_size);
}

std::vector<uint8_t> codec_detail::compress_with_report(const brevix::Engine& engine,
                                                        std::string_view text,
                                                        CompressReport& report, int level,
                                                        bool plain_payload, int rerolls) {
  return compress_stream_with_report(engine.setup(), engine.key_index(), text, report, level,
                                     plain_payload, rerolls);
}

namespace brevix {

EngineRef default_engine() {
  // Initialised once, even under concurrent first calls, and kept until the process exits, so it
  // stays in the alive count. It goes straight to the shared build step with the stored
  // fingerprint and an empty primer stream, which means no primer.
  static const EngineRef engine = build_engine(VocabTable(embedded::vocab_arrays()),
                                               embedded::router(), {}, embedded::fingerprint());
  return engine;
}

EmbeddedIdentity embedded_identity() {
  return {embedded::fingerprint(), embedded::vocab_arrays().entry_count, EXPERT_COUNT};
}

}  // namespace brevix
