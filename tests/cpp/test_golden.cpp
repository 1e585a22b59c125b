// The committed golden vectors of tests/golden (see its README.md): stored
// streams must keep decoding to their texts, damaged ones must keep failing
// with their exact errors. They guard the packed format from the reader's
// side, with nothing but this repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "engines.h"
#include "files.h"
#include "router_file.h"

namespace {

namespace fs = std::filesystem;
using brevix_test::Engine;
using Bytes = std::vector<uint8_t>;

const fs::path GOLDEN_DIR = BREVIX_GOLDEN_DIR;

// The paths of the NAME.bvx files of one group, by name.
std::vector<fs::path> streams_in(const std::string& group) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(GOLDEN_DIR / group))
    if (entry.path().extension() == ".bvx") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

fs::path beside(fs::path stream, const char* extension) {
  return stream.replace_extension(extension);
}

// Decodes through both of the codec's entry points, which must agree.
std::string decode(const Engine& engine, const TransitionMatrix& router, const Bytes& packed) {
  const VocabData& vd = engine.vd;
  const std::string text = engine.decompress(packed, router);
  const std::string_view view(reinterpret_cast<const char*>(packed.data()), packed.size());
  EXPECT_EQ(codec_detail::decompress(view, vd.vocab, vd.vocab_to_idx, router, vd.expert_count,
                                     vd.expert_size),
            text);
  return text;
}

// Every stream of `group` decodes to its NAME.txt under `router`.
void expect_group_decodes(const std::string& group, const Engine& engine,
                          const TransitionMatrix& router, size_t at_least) {
  const std::vector<fs::path> streams = streams_in(group);
  ASSERT_GE(streams.size(), at_least) << "vectors missing in " << group;
  for (const fs::path& stream : streams) {
    const std::string want = brevix_test::read_file(beside(stream, ".txt"));
    std::string got;
    ASSERT_NO_THROW(got = decode(engine, router, brevix_test::read_bytes(stream))) << stream;
    // Compared as a whole, but reported by where they part: the texts reach
    // tens of kilobytes.
    const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << stream.filename() << ": decoded " << got.size() << " bytes of "
                             << want.size() << ", first difference at byte "
                             << (parted.first - got.begin());
  }
}

TransitionMatrix trained_router() {
  return load_router((GOLDEN_DIR / "trained" / "router.json").string());
}

TEST(GoldenVectors, CompressorStreamsDecodeToTheirTexts) {
  const Engine& engine = brevix_test::embedded_engine();
  expect_group_decodes("default", engine, engine.matrix, 18);
}

TEST(GoldenVectors, HandMadeStreamsDecodeToTheirTexts) {
  const Engine& engine = brevix_test::embedded_engine();
  expect_group_decodes("handmade", engine, engine.matrix, 8);
}

TEST(GoldenVectors, CustomVocabularyStreamsDecodeToTheirTexts) {
  const Engine engine =
      brevix_test::load_engine((GOLDEN_DIR / "custom_vocab" / "words.list").string(), "");
  ASSERT_EQ(engine.vd.expert_size, 3) << "the word list did not load";
  expect_group_decodes("custom_vocab", engine, engine.matrix, 1);
}

TEST(GoldenVectors, TrainedRouterStreamsDecodeOnlyWithThatRouter) {
  const Engine& engine = brevix_test::embedded_engine();
  const TransitionMatrix router = trained_router();
  ASSERT_TRUE(is_square_matrix(router, 32));
  ASSERT_NE(router, engine.matrix);
  expect_group_decodes("trained", engine, router, 2);

  // The streams depend on the router state: under the default one they
  // mean something else (or nothing).
  for (const fs::path& stream : streams_in("trained")) {
    const std::string want = brevix_test::read_file(beside(stream, ".txt"));
    std::string got;
    try {
      got = engine.decompress(brevix_test::read_bytes(stream));
    } catch (const std::invalid_argument&) {
    }
    EXPECT_NE(got, want) << stream;
  }
}

// The exception kinds a damaged stream may raise, by the name in NAME.error.
template <typename Decode>
void expect_error(const std::string& kind, const std::string& message, Decode decode_stream) {
  try {
    decode_stream();
    ADD_FAILURE() << "no error; expected " << kind << ": " << message;
  } catch (const std::length_error& e) {
    EXPECT_EQ("length_error", kind);
    EXPECT_EQ(e.what(), message);
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ("invalid_argument", kind);
    EXPECT_EQ(e.what(), message);
  }
}

TEST(GoldenVectors, DamagedStreamsRaiseTheirExactErrors) {
  const Engine& engine = brevix_test::embedded_engine();
  const VocabData& vd = engine.vd;
  const std::vector<fs::path> streams = streams_in("bad");
  ASSERT_GE(streams.size(), 8u);
  for (const fs::path& stream : streams) {
    SCOPED_TRACE(stream.filename().string());
    const std::string expected = brevix_test::read_file(beside(stream, ".error"));
    const size_t line_end = expected.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    const std::string kind = expected.substr(0, line_end);
    const std::string message = expected.substr(line_end + 1, expected.size() - line_end - 2);
    const Bytes packed = brevix_test::read_bytes(stream);
    expect_error(kind, message, [&] { engine.decompress(packed); });
    const std::string_view view(reinterpret_cast<const char*>(packed.data()), packed.size());
    expect_error(kind, message, [&] {
      codec_detail::decompress(view, vd.vocab, vd.vocab_to_idx, engine.matrix, vd.expert_count,
                               vd.expert_size);
    });
  }
}

// The streams the compressor made are still what it writes, so the texts
// and streams in the folder stay in step.
TEST(GoldenVectors, CompressorStillWritesTheCommittedStreams) {
  const Engine& embedded = brevix_test::embedded_engine();
  const Engine custom =
      brevix_test::load_engine((GOLDEN_DIR / "custom_vocab" / "words.list").string(), "");
  const TransitionMatrix trained = trained_router();
  const struct {
    const char* group;
    const Engine& engine;
    const TransitionMatrix& router;
  } groups[] = {{"default", embedded, embedded.matrix},
                {"trained", embedded, trained},
                {"custom_vocab", custom, custom.matrix}};
  for (const auto& g : groups) {
    for (const fs::path& stream : streams_in(g.group)) {
      const std::string text = brevix_test::read_file(beside(stream, ".txt"));
      EXPECT_TRUE(g.engine.compress(text, g.router) == brevix_test::read_bytes(stream)) << stream;
    }
  }
}

}  // namespace
