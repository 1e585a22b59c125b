#include "asset_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <utility>

#include "little_endian.h"
#include "router_file.h"

namespace brevix {

AssetError::AssetError(AssetErrorKind kind, Asset asset, std::string path, const std::string& cause)
    : std::invalid_argument(asset == Asset::engine_file ? "engine file " + path + ": " + cause
                                                        : cause),
      kind_(kind),
      asset_(asset),
      path_(std::move(path)),
      cause_(cause) {}

std::string AssetError::source() const {
  if (!path_.empty()) return path_;
  switch (asset_) {
    case Asset::word_list:
      return "embedded word list";
    case Asset::router_state:
      return "embedded router state";
    case Asset::primer:
      return "the engine's primer";
    case Asset::asset_bytes:
      return "the assets";
    case Asset::engine_file:
      break;
  }
  return "engine file";
}

std::string read_asset_file(const std::string& path, Asset asset, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw AssetError(
        err == ENOENT || err == ENOTDIR ? AssetErrorKind::not_found : AssetErrorKind::unreadable,
        asset, path, std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw AssetError(AssetErrorKind::unreadable, asset, path, "is a directory");
  }
  std::string content;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw AssetError(AssetErrorKind::unreadable, asset, path, std::strerror(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > limit) break;
  }
  ::close(fd);
  return content;
}

namespace {

TransitionMatrix scan_router(const std::string& text, const std::string& path) {
  try {
    return router_detail::json_to_matrix(text);
  } catch (const std::out_of_range& e) {
    // The scanner's one refusal: a number beyond the 32-bit range.
    throw AssetError(AssetErrorKind::limits, Asset::router_state, path, e.what());
  }
}

}  // namespace

VocabData load_vocab(const std::string& path, MissingFile missing, std::ostream& log) {
  VocabData vocab;
  if (missing == MissingFile::use_embedded)
    vocab = load_and_partition_wordlist(path, log);
  else
    vocab = partition_wordlist(
        path.empty() ? embedded_wordlist() : read_asset_file(path, Asset::word_list), log);
  try {
    check_vocab(vocab);
  } catch (const AssetError& e) {
    throw AssetError(e.kind(), e.asset(), path, e.cause());
  }
  return vocab;
}

TransitionMatrix load_router_state(const std::string& path, MissingFile missing,
                                   std::ostream& log) {
  if (missing == MissingFile::refuse) {
    if (path.empty()) return scan_router(std::string(EMBEDDED_ROUTER_STATE), path);
    return scan_router(read_asset_file(path, Asset::router_state), path);
  }
  try {
    return load_router(path, log);
  } catch (const std::out_of_range& e) {
    throw AssetError(AssetErrorKind::limits, Asset::router_state, path, e.what());
  }
}

EngineRef load_engine(const std::string& vocab_path, const std::string& router_path,
                      MissingFile missing, std::ostream& log) {
  VocabData vocab = load_vocab(vocab_path, missing, log);
  TransitionMatrix router = load_router_state(router_path, missing, log);
  try {
    return make_engine(vocab, std::move(router));
  } catch (const AssetError& e) {
    throw AssetError(e.kind(), e.asset(),
                     e.asset() == Asset::router_state ? router_path : vocab_path, e.cause());
  }
}

namespace {

// Little-endian fixed-width fields of the asset bytes.
[[noreturn]] void malformed(const std::string& cause) {
  throw AssetError(AssetErrorKind::malformed, Asset::asset_bytes, "", cause);
}

}  // namespace

// Entry count, each entry as its length and bytes, then the matrix as its
// row count, column count and cells, then, for a primed engine only, the
// primer stream's length and bytes; all numbers 32-bit little-endian.
std::string asset_bytes(const Engine& engine) {
  std::string out;
  const VocabTable& vocab = engine.vocab;
  put_le(out, static_cast<uint32_t>(vocab.size()), 4);
  for (size_t g = 0; g < vocab.size(); ++g) {
    const std::string_view entry = vocab.entry(g);
    put_le(out, static_cast<uint32_t>(entry.size()), 4);
    out += entry;
  }
  const TransitionMatrix& m = engine.router;
  put_le(out, static_cast<uint32_t>(m.size()), 4);
  put_le(out, static_cast<uint32_t>(m.empty() ? 0 : m[0].size()), 4);
  for (const auto& row : m)
    for (int cell : row) put_le(out, static_cast<uint32_t>(cell), 4);
  if (!engine.primer_stream.empty()) {
    put_le(out, static_cast<uint32_t>(engine.primer_stream.size()), 4);
    out += engine.primer_stream;
  }
  return out;
}

EngineRef engine_from_asset_bytes(std::string_view bytes) {
  LittleEndianReader in(bytes, AssetError(AssetErrorKind::malformed, Asset::asset_bytes, "",
                                          "embedded assets are truncated"));
  VocabData vocab;
  const uint32_t entries = in.u32();
  // Checked before anything is built for them: a few bytes may declare
  // millions of empty entries.
  constexpr uint32_t MAX_ENTRIES = 32u * codec_detail::MAX_EXPERT_SIZE;
  if (entries > MAX_ENTRIES)
    throw AssetError(AssetErrorKind::limits, Asset::asset_bytes, "",
                     "the assets declare " + std::to_string(entries) +
                         " word-list entries, more than the " + std::to_string(MAX_ENTRIES) +
                         " a packed stream can index");
  // Each entry takes at least its four-byte length.
  if (entries > in.left() / 4 || entries % 32 != 0 || entries == 0)
    malformed("embedded assets hold an impossible word count");
  vocab.vocab.reserve(entries);
  vocab.vocab_to_idx.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t len = in.u32();
    vocab.vocab.emplace_back(in.take(len));
    // A later entry with the same text takes over the key, as when a word
    // list is loaded.
    vocab.vocab_to_idx.insert_or_assign(vocab.vocab.back(), static_cast<int>(i));
  }
  vocab.expert_count = EXPERT_COUNT;
  vocab.expert_size = static_cast<int>(entries / EXPERT_COUNT);
  const uint32_t rows = in.u32();
  const uint32_t cols = in.u32();
  if (rows != 32 || cols != 32 || in.left() < size_t{rows} * cols * 4)
    malformed("embedded router state has the wrong shape");
  TransitionMatrix router(rows, std::vector<int>(cols));
  for (auto& row : router)
    for (int& cell : row) cell = static_cast<int>(in.u32());
  std::string primer_stream;
  if (!in.at_end()) {
    const uint32_t primer_len = in.u32();
    primer_stream = std::string(in.take(primer_len));
    if (primer_stream.empty() || !in.at_end())
      malformed("embedded assets end in bytes that are not a primer");
  }
  return make_engine(vocab, std::move(router), std::move(primer_stream));
}

namespace {

struct CachedEngine {
  EngineRef engine;
  std::vector<std::string> forms;  // the bytes it was built from
  size_t cost = 0;                 // its asset bytes and its forms'
};

constexpr size_t MAX_CACHED_ENGINES = 8;
constexpr size_t MAX_FORMS_PER_ENGINE = 4;

std::mutex g_cache_mutex;
std::deque<CachedEngine> g_cache;  // oldest first

std::deque<CachedEngine>::iterator cache_entry(uint64_t fingerprint) {
  return std::find_if(g_cache.begin(), g_cache.end(), [&](const CachedEngine& cached) {
    return cached.engine->fingerprint == fingerprint;
  });
}

size_t cache_cost() {
  size_t cost = 0;
  for (const CachedEngine& cached : g_cache) cost += cached.cost;
  return cost;
}

// Drops the oldest engines until `room` more bytes fit in the budget.
void make_room_in_cache(size_t room) {
  while (!g_cache.empty() &&
         (g_cache.size() >= MAX_CACHED_ENGINES || cache_cost() + room > ENGINE_CACHE_BYTES))
    g_cache.pop_front();
}

}  // namespace

EngineRef cached_engine(uint64_t fingerprint, std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(g_cache_mutex);
  const auto cached = cache_entry(fingerprint);
  if (cached == g_cache.end()) return nullptr;
  for (const std::string& form : cached->forms)
    if (form == bytes) return cached->engine;
  return nullptr;
}

void remember_engine(const EngineRef& engine, std::string_view bytes, size_t asset_size) {
  const std::lock_guard<std::mutex> lock(g_cache_mutex);
  const auto cached = cache_entry(engine->fingerprint);
  if (cached != g_cache.end() && cached->engine == engine) {
    if (cached->forms.size() >= MAX_FORMS_PER_ENGINE ||
        cache_cost() + bytes.size() > ENGINE_CACHE_BYTES)
      return;
    cached->forms.emplace_back(bytes);
    cached->cost += bytes.size();
    return;
  }
  // Another engine of the same fingerprint (built from other bytes) gives
  // way to the newer one.
  if (cached != g_cache.end()) g_cache.erase(cached);
  const size_t cost = asset_size + bytes.size();
  if (cost > ENGINE_CACHE_BYTES) return;
  make_room_in_cache(cost);
  g_cache.push_back(CachedEngine{engine, {std::string(bytes)}, cost});
}

}  // namespace brevix
