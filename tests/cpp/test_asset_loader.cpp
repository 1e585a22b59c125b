// The one asset loader: the embedded engine's pre-built tables hold what
// loading the embedded assets builds, and every refusal says what kind of
// failure it is and which asset it is about.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "asset_loader.h"
#include "engine.h"
#include "vocab_table.h"

using namespace brevix;

namespace {

// A stream without a buffer discards what is written to it, which keeps the loaders' progress
// lines out of the test output. It is static so that the returned reference stays valid.
std::ostream& quiet() {
  static std::ostream discard(nullptr);
  return discard;
}

// The temporary stream is destroyed at the end of its statement, so the content is flushed and the
// file closed before a loader opens the path. Binary mode keeps the bytes exact, and a file left
// by an earlier run is overwritten.
std::string write_file(const std::string& name, const std::string& content) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

}  // namespace

TEST(EmbeddedEngine, PrebuiltTablesHoldWhatLoadingBuilds) {
  const EngineRef built = default_engine();
  const VocabData loaded = load_vocab("", MissingFile::refuse, quiet());
  const TransitionMatrix router = load_router_state("", MissingFile::refuse, quiet());
  EXPECT_EQ(built->fingerprint, asset_fingerprint(loaded, router));
  EXPECT_EQ(built->router, router);
  // Fatal on a mismatch, because the loop below calls entry(g), which does no bounds check of its
  // own.
  ASSERT_EQ(built->vocab.size(), loaded.vocab.size());
  // Equal key counts, together with the lookup of each loaded key below, show that neither side
  // holds a key the other lacks.
  EXPECT_EQ(built->vocab.key_count(), loaded.vocab_to_idx.size());
  for (size_t g = 0; g < loaded.vocab.size(); ++g)
    ASSERT_EQ(built->vocab.entry(g), loaded.vocab[g]) << g;
  for (const auto& [key, index] : loaded.vocab_to_idx) ASSERT_EQ(built->vocab.find(key), index);
  EXPECT_EQ(built->vocab.find("no such entry anywhere"), -1);
  EXPECT_EQ(embedded_identity().fingerprint, built->fingerprint);
  EXPECT_EQ(embedded_identity().entries, built->vocab.size());
}

TEST(EmbeddedEngine, CodesAsAnEngineBuiltFromTheLoadedAssets) {
  const EngineRef built = default_engine();
  const EngineRef loaded = load_engine("", "", MissingFile::refuse, quiet());
  const std::string text = "The Quick brown fox, unrecognisablywordy and zqxv, of the night.\n";
  EXPECT_EQ(compress_adaptive_moe(*built, text), compress_adaptive_moe(*loaded, text));
  const std::vector<uint8_t> packed = compress_adaptive_moe(*built, text);
  const std::string_view packed_view(reinterpret_cast<const char*>(packed.data()), packed.size());
  // Packed by one engine and unpacked by the other, so a difference between their tables cannot
  // cancel itself out.
  EXPECT_EQ(decompress_adaptive_moe(*loaded, packed_view), text);
}

TEST(AssetLoader, RefusalsCarryTheirKindAssetAndPath) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / "brevix-no-such-asset").string();
  const std::string folder = std::filesystem::temp_directory_path().string();
  // Both files are well-formed JSON, so the refusal has to come from the content: the first for
  // its 2 by 2 shape, the second for 2147483648, one more than a signed 32-bit integer holds.
  const std::string ragged = write_file("brevix-ragged-router.json", "[[1,2],[3,4]]");
  const std::string huge = write_file("brevix-huge-router.json", "[[2147483648]]");
  struct Case {
    const char* fault;
    std::function<void()> load;
    AssetErrorKind kind;
    Asset asset;
    std::string path;
  };
  // The loads are wrapped in lambdas so that they throw inside the try block below, not while this
  // list is built. The oversized router is loaded with use_embedded to show that the policy does
  // not hide a fault in a file that exists. The byte strings pass their length because a plain
  // literal would end at its first zero byte.
  const std::vector<Case> cases = {
      {"missing word list", [&] { load_vocab(missing, MissingFile::refuse, quiet()); },
       AssetErrorKind::not_found, Asset::word_list, missing},
      {"word list that is a folder", [&] { load_vocab(folder, MissingFile::refuse, quiet()); },
       AssetErrorKind::unreadable, Asset::word_list, folder},
      {"missing router state", [&] { load_router_state(missing, MissingFile::refuse, quiet()); },
       AssetErrorKind::not_found, Asset::router_state, missing},
      {"router number beyond 32 bits",
       [&] { load_router_state(huge, MissingFile::use_embedded, quiet()); }, AssetErrorKind::limits,
       Asset::router_state, huge},
      {"router of the wrong shape", [&] { load_engine("", ragged, MissingFile::refuse, quiet()); },
       AssetErrorKind::malformed, Asset::router_state, ragged},
      {"truncated asset bytes", [&] { engine_from_asset_bytes(std::string("\x20\0\0", 3)); },
       AssetErrorKind::malformed, Asset::asset_bytes, ""},
      {"asset bytes declaring too many entries",
       [&] { engine_from_asset_bytes(std::string("\xff\xff\xff\x0f", 4)); }, AssetErrorKind::limits,
       Asset::asset_bytes, ""},
  };
  for (const Case& c : cases) {
    try {
      // Returning normally is the failure here. ADD_FAILURE records it and lets the remaining
      // cases run, whereas an exception of another type leaves the loop and fails the whole test.
      c.load();
      ADD_FAILURE() << "accepted: " << c.fault;
    } catch (const AssetError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.fault << ": " << e.what();
      EXPECT_EQ(e.asset(), c.asset) << c.fault << ": " << e.what();
      EXPECT_EQ(e.path(), c.path) << c.fault << ": " << e.what();
    }
  }
}

// An empty path stands for the embedded asset, so source() builds a name from the asset kind; a
// path that is given comes back unchanged.
TEST(AssetLoader, EmbeddedAssetsAreNamedAsSuchWhenAtFault) {
  const AssetError e(AssetErrorKind::malformed, Asset::router_state, "", "bad");
  EXPECT_EQ(e.source(), "embedded router state");
  EXPECT_EQ(AssetError(AssetErrorKind::limits, Asset::word_list, "", "x").source(),
            "embedded word list");
  EXPECT_EQ(AssetError(AssetErrorKind::limits, Asset::word_list, "w.txt", "x").source(), "w.txt");
}

TEST(EngineCache, FindsAnEngineOnlyForTheBytesItWasBuiltFrom) {
  const EngineRef engine = default_engine();
  const std::string bytes = asset_bytes(*engine);
  // Must come before the lookups, since the first one expects this very engine back: EngineRef
  // equality compares identity, not content.
  remember_engine(engine, bytes, bytes.size());
  EXPECT_EQ(cached_engine(engine->fingerprint, bytes), engine);
  std::string damaged = bytes;
  // Flipping one bit keeps the length and the fingerprint argument the same, so only a check of
  // the bytes themselves can reject this lookup. The next one does the reverse, with intact bytes
  // under another fingerprint.
  damaged[damaged.size() / 2] ^= 1;
  EXPECT_EQ(cached_engine(engine->fingerprint, damaged), nullptr);
  EXPECT_EQ(cached_engine(engine->fingerprint + 1, bytes), nullptr);
}
