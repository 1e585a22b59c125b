// Loading an engine's assets, the one way every caller does it: the word
// list and the router state from their files (or the embedded ones), and
// whole engines from their serialized asset bytes. Every failure is an
// AssetError that says what went wrong and with which asset, so callers
// decide whom to blame by its fields, never by its message.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine.h"
#include "router.h"
#include "vocab.h"

namespace brevix {

// Which asset a failure is about.
enum class Asset { word_list, router_state, primer, asset_bytes, engine_file };

enum class AssetErrorKind {
  not_found,   // no file by that name
  unreadable,  // a file that cannot be read (a directory, no permission, a read error)
  malformed,   // read, but not what the asset must be
  limits,      // well formed, but beyond what brevix can code with
};

class AssetError : public std::invalid_argument {
 public:
  // `path` is empty for the embedded assets and for bytes held in memory.
  AssetError(AssetErrorKind kind, Asset asset, std::string path, const std::string& cause);

  AssetErrorKind kind() const { return kind_; }
  Asset asset() const { return asset_; }
  const std::string& path() const { return path_; }
  // What is wrong, without the asset's name.
  const std::string& cause() const { return cause_; }
  // The file at fault, or for the embedded assets which one ("embedded
  // word list", "embedded router state").
  std::string source() const;

 private:
  AssetErrorKind kind_;
  Asset asset_;
  std::string path_;
  std::string cause_;
};

// What a word-list or router-state path that names no readable file
// selects. The module's init falls back to the embedded asset with a
// notice, as it always has; the command refuses, since files written with
// the wrong assets would not decode. An empty path always selects the
// embedded asset.
enum class MissingFile { use_embedded, refuse };

// The word list at `path`, partitioned. The loader's progress lines go to
// `log`.
VocabData load_vocab(const std::string& path, MissingFile missing, std::ostream& log);

// The router state at `path`. A malformed file is an AssetError, except a
// number outside the 32-bit range, which the module reports as the
// std::out_of_range the scanner throws.
TransitionMatrix load_router_state(const std::string& path, MissingFile missing, std::ostream& log);

// Both, checked against each other, as one engine.
EngineRef load_engine(const std::string& vocab_path, const std::string& router_path,
                      MissingFile missing, std::ostream& log);

// The checks make_engine runs, for callers that hold one asset at a time.
void check_vocab(const VocabData& vocab);
void check_router(const TransitionMatrix& router, int expert_count);

// The assets as one self-contained byte string (the vocabulary in index
// order, the matrix, the primer stream if there is one) and back. This is
// the one serialization of an engine: .brx files embed it, engine files
// hold it, and pickled engines carry it. It is written in the compact form
// of asset_record.h whenever that form can hold the engine; both forms are
// read.
std::string asset_bytes(const Engine& engine);
// Malformed bytes are an AssetError about Asset::asset_bytes.
EngineRef engine_from_asset_bytes(std::string_view bytes);

// A file's whole content, or an AssetError naming `asset` and saying why it
// cannot be had. Reading stops once more than `limit` bytes are in, so that
// the caller can refuse the file as too large without holding all of it.
std::string read_asset_file(const std::string& path, Asset asset, size_t limit = SIZE_MAX);

// Engines built from asset bytes, kept by fingerprint so that the same
// assets arriving again (in every member of a file, in every pickled copy
// of an engine) are built once. An engine is found only for the very bytes
// it was built from, so damaged bytes are never hidden by the cache.
//
// An engine takes several times its asset bytes in memory, and asset bytes
// come from files: the cache holds engines only while their asset bytes
// and the forms they came in total at most ENGINE_CACHE_BYTES, dropping the
// oldest to make room, and never keeps one larger than that. Ordinary
// engines (the embedded defaults take 0.7 MB, a trained engine about 1 MB)
// fit several times over; assets of tens of megabytes, as files built to
// exhaust memory carry in member after member, are never kept.
inline constexpr size_t ENGINE_CACHE_BYTES = 8u << 20;
EngineRef cached_engine(uint64_t fingerprint, std::string_view bytes);
// `bytes` is the form the engine came in (the key cached_engine compares),
// `asset_size` the size of the asset bytes it was built from.
void remember_engine(const EngineRef& engine, std::string_view bytes, size_t asset_size);

}  // namespace brevix
