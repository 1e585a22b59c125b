/*
 * Loads word lists and router states, joins them into engines, converts engines to and from bytes,
 * and holds built engines in a process-wide cache behind one mutex. load_engine runs load_vocab,
 * load_router_state and make_engine in that order, and errors from the checks are thrown again
 * with the path at fault. The cache stands apart from loading: a caller asks cached_engine first
 * and, on a miss, builds the engine and hands it to remember_engine.
 */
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

#include "asset_record.h"
#include "router_file.h"

namespace brevix {

// The base is built before path is moved into path_, so the message can still use it. cause_ stays
// free of the prefix, so a handler can rethrow it with another path without doubling the prefix.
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
    // errno is copied before the exception's strings are built, since that work may change it.
    // ENOTDIR, where a parent in the path is no directory, counts as not found.
    const int err = errno;
    throw AssetError(
        err == ENOENT || err == ENOTDIR ? AssetErrorKind::not_found : AssetErrorKind::unreadable,
        asset, path, std::strerror(err));
  }
  struct stat st {};
  // Opening a directory read-only succeeds on POSIX, so it is caught here. If fstat fails, the
  // read below reports any error.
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
    // Tested after the append, so the content can pass the limit by up to one buffer: with a limit
    // of 100, a large file may come back as 65536 bytes. Callers must compare the size themselves.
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
    // A router complaint gets the router path, any other the word list's. Errors from the two
    // loads above bypass this handler.
    throw AssetError(e.kind(), e.asset(),
                     e.asset() == Asset::router_state ? router_path : vocab_path, e.cause());
  }
}

// The compact form whenever it can hold the engine (asset_record.h); the
// plain form, which every brevix reads, for the rare word list that it
// cannot.
std::string asset_bytes(const Engine& engine) {
  return compact_form_holds(engine) ? compact_asset_bytes(engine) : plain_asset_bytes(engine);
}

EngineRef engine_from_asset_bytes(std::string_view bytes) {
  return asset_form(bytes) == AssetForm::compact ? engine_from_compact_asset_bytes(bytes)
                                                 : engine_from_plain_asset_bytes(bytes);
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

// Takes no lock, like the two helpers below: callers hold g_cache_mutex, which is not recursive.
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
  // Stops with at most seven engines, leaving a place for the one about to be added. With engines
  // of 3 and 2 MiB held and 4 MiB coming, 9 exceeds the budget of 8, so the 3 MiB one goes if it
  // is older, and 6 fits.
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
    // An extra form never evicts anything: if it does not fit, the engine stays findable by the
    // forms it has. Forms are not compared here, so repeating one uses up another of the four
    // places.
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
  // An older engine of the same fingerprint is already gone here, so an oversized newcomer leaves
  // neither in the cache.
  if (cost > ENGINE_CACHE_BYTES) return;
  make_room_in_cache(cost);
  g_cache.push_back(CachedEngine{engine, {std::string(bytes)}, cost});
}

}  // namespace brevix
