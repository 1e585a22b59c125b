#include "engine.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "codec.h"
#include "router_file.h"

namespace brevix {
namespace {

// The bytes the fingerprint hashes, gathered first and hashed at once:
// streaming four-byte pieces through XXH64_update costs more and trips
// compilers' bounds warnings on its inlined long-input path.
void put_hashed_u32(std::string& out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(value >> (8 * k)));
}

}  // namespace

void check_vocab(const VocabData& vocab) {
  if (vocab.expert_size > codec_detail::MAX_EXPERT_SIZE)
    throw std::invalid_argument(
        "word list too long: packed streams index at most 1048576 entries (32768 per "
        "expert); this one needs " +
        std::to_string(vocab.expert_size) + " per expert");
}

void check_router(const TransitionMatrix& router, int expert_count) {
  if (!is_square_matrix(router, expert_count))
    throw std::invalid_argument("router state must have " + std::to_string(expert_count) +
                                " rows of " + std::to_string(expert_count) + " cells");
}

namespace {

// Little-endian fixed-width fields of the asset bytes.
void put_u32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

class AssetReader {
 public:
  explicit AssetReader(std::string_view bytes) : bytes_(bytes) {}
  uint32_t u32() {
    const std::string_view b = take(4);
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[k]);
    return v;
  }
  std::string_view take(size_t n) {
    if (n > bytes_.size() - pos_) throw std::invalid_argument("embedded assets are truncated");
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool at_end() const { return pos_ == bytes_.size(); }
  size_t left() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

uint64_t asset_fingerprint(const VocabData& vocab, const TransitionMatrix& router,
                           std::string_view primer_stream) {
  std::string hashed;
  put_hashed_u32(hashed, static_cast<uint32_t>(vocab.vocab.size()));
  for (const std::string& entry : vocab.vocab) {
    put_hashed_u32(hashed, static_cast<uint32_t>(entry.size()));
    hashed += entry;
  }
  put_hashed_u32(hashed, static_cast<uint32_t>(router.size()));
  for (const auto& row : router) {
    put_hashed_u32(hashed, static_cast<uint32_t>(row.size()));
    for (int cell : row) put_hashed_u32(hashed, static_cast<uint32_t>(cell));
  }
  // An engine without a primer keeps the fingerprint it always had.
  if (!primer_stream.empty()) {
    put_hashed_u32(hashed, static_cast<uint32_t>(primer_stream.size()));
    hashed += primer_stream;
  }
  return XXH64(hashed.data(), hashed.size(), 0);
}

std::string format_fingerprint(uint64_t fingerprint) {
  char buf[19];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(fingerprint));
  return buf;
}

EngineRef make_engine(VocabData vocab, TransitionMatrix router, std::string primer_stream) {
  check_vocab(vocab);
  check_router(router, vocab.expert_count);
  const uint64_t fingerprint = asset_fingerprint(vocab, router, primer_stream);
  VocabKeyIndex key_index(vocab.vocab_to_idx);
  auto engine = std::make_shared<Engine>(Engine{std::move(vocab), std::move(key_index),
                                                std::move(router), std::move(primer_stream),
                                                nullptr, fingerprint});
  // The primer refers to the engine's vocabulary, so it is built in place.
  if (!engine->primer_stream.empty()) {
    try {
      engine->primer = codec_detail::build_primer(engine->primer_stream, engine->vocab.vocab,
                                                  engine->vocab.vocab_to_idx, engine->router,
                                                  engine->vocab.expert_size, MAX_PRIMER_TEXT);
    } catch (const std::exception& e) {
      throw std::invalid_argument(std::string("the engine's primer does not decode: ") + e.what());
    }
  }
  return engine;
}

EngineRef load_engine(const std::string& vocab_path, const std::string& router_path,
                      std::ostream& log) {
  VocabData vocab = load_and_partition_wordlist(vocab_path, log);
  TransitionMatrix router = load_router(router_path, vocab.expert_count, log);
  return make_engine(std::move(vocab), std::move(router));
}

EngineRef default_engine() {
  static std::once_flag once;
  static EngineRef engine;
  std::call_once(once, [] {
    // The loaders announce the embedded fallback; a library asking for its
    // own defaults has nothing to announce.
    std::ostream discard(nullptr);
    engine = load_engine("", "", discard);
  });
  return engine;
}

std::vector<uint8_t> compress_raw(const Engine& engine, std::string_view text, int level) {
  return codec_detail::compress(text, engine.vocab.vocab_to_idx, engine.key_index, engine.router,
                                engine.vocab.expert_count, engine.vocab.expert_size, level,
                                engine.primer.get());
}

std::string decompress_raw(const Engine& engine, std::string_view packed, uint64_t max_size) {
  return codec_detail::decompress(packed, engine.vocab.vocab, engine.vocab.vocab_to_idx,
                                  engine.router, engine.vocab.expert_count,
                                  engine.vocab.expert_size, max_size, engine.primer.get());
}

// Entry count, each entry as its length and bytes, then the matrix as its
// row count, column count and cells, then, for a primed engine only, the
// primer stream's length and bytes; all numbers 32-bit little-endian.
std::string asset_bytes(const Engine& engine) {
  std::string out;
  put_u32(out, static_cast<uint32_t>(engine.vocab.vocab.size()));
  for (const std::string& entry : engine.vocab.vocab) {
    put_u32(out, static_cast<uint32_t>(entry.size()));
    out += entry;
  }
  const TransitionMatrix& m = engine.router;
  put_u32(out, static_cast<uint32_t>(m.size()));
  put_u32(out, static_cast<uint32_t>(m.empty() ? 0 : m[0].size()));
  for (const auto& row : m)
    for (int cell : row) put_u32(out, static_cast<uint32_t>(cell));
  if (!engine.primer_stream.empty()) {
    put_u32(out, static_cast<uint32_t>(engine.primer_stream.size()));
    out += engine.primer_stream;
  }
  return out;
}

EngineRef engine_from_asset_bytes(std::string_view bytes) {
  AssetReader in(bytes);
  VocabData vocab;
  const uint32_t entries = in.u32();
  // Checked before anything is built for them: a few bytes may declare
  // millions of empty entries.
  constexpr uint32_t MAX_ENTRIES = 32u * codec_detail::MAX_EXPERT_SIZE;
  if (entries > MAX_ENTRIES)
    throw std::invalid_argument("the assets declare " + std::to_string(entries) +
                                " word-list entries, more than the " +
                                std::to_string(MAX_ENTRIES) + " a packed stream can index");
  // Each entry takes at least its four-byte length.
  if (entries > in.left() / 4 || entries % 32 != 0 || entries == 0)
    throw std::invalid_argument("embedded assets hold an impossible word count");
  vocab.vocab.reserve(entries);
  vocab.vocab_to_idx.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t len = in.u32();
    vocab.vocab.emplace_back(in.take(len));
    // A later entry with the same text takes over the key, as when a word
    // list is loaded.
    vocab.vocab_to_idx.insert_or_assign(vocab.vocab.back(), static_cast<int>(i));
  }
  vocab.expert_count = 32;
  vocab.expert_size = static_cast<int>(entries / 32);
  const uint32_t rows = in.u32();
  const uint32_t cols = in.u32();
  if (rows != 32 || cols != 32 || in.left() < size_t{rows} * cols * 4)
    throw std::invalid_argument("embedded router state has the wrong shape");
  TransitionMatrix router(rows, std::vector<int>(cols));
  for (auto& row : router)
    for (int& cell : row) cell = static_cast<int>(in.u32());
  std::string primer_stream;
  if (!in.at_end()) {
    const uint32_t primer_len = in.u32();
    primer_stream = std::string(in.take(primer_len));
    if (primer_stream.empty() || !in.at_end())
      throw std::invalid_argument("embedded assets end in bytes that are not a primer");
  }
  return make_engine(std::move(vocab), std::move(router), std::move(primer_stream));
}

}  // namespace brevix
