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

#include "adaptive_moe.h"
#include "codec.h"
#include "codec_primer.h"
#include "engines.h"
#include "files.h"
#include "router_file.h"

namespace {

namespace fs = std::filesystem;
using brevix_test::Engine;
using brevix_test::EngineRef;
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

// Decodes through both of the codec's entry points, the engine's and the
// specified one on the engine's vocabulary `vd`, which must agree; the
// specified one reads format 1 alone.
std::string decode(const Engine& engine, const VocabData& vd, const Bytes& packed) {
  const std::string text = brevix_test::decompress(engine, packed);
  if (codec_detail::stream_format(brevix_test::as_chars(packed)) == codec_detail::FORMAT_1) {
    EXPECT_EQ(decompress_adaptive_moe(packed, vd.vocab, vd.vocab_to_idx, engine.router,
                                      vd.expert_count, vd.expert_size, false),
              text);
  }
  return text;
}

// Every stream of `group` decodes to its NAME.txt with `engine`.
void expect_group_decodes(const std::string& group, const Engine& engine, size_t at_least) {
  const VocabData vd = brevix_test::vocab_data(engine);
  const std::vector<fs::path> streams = streams_in(group);
  ASSERT_GE(streams.size(), at_least) << "vectors missing in " << group;
  for (const fs::path& stream : streams) {
    const std::string want = brevix_test::read_file(beside(stream, ".txt"));
    std::string got;
    ASSERT_NO_THROW(got = decode(engine, vd, brevix_test::read_bytes(stream))) << stream;
    // Compared as a whole, but reported by where they part: the texts reach
    // tens of kilobytes.
    const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << stream.filename() << ": decoded " << got.size() << " bytes of "
                             << want.size() << ", first difference at byte "
                             << (parted.first - got.begin());
  }
}

// The engine of the primed group: the embedded word list and router, and
// the primer stream kept beside the vectors.
EngineRef primed_engine() {
  const Engine& embedded = brevix_test::embedded_engine();
  const Bytes stream = brevix_test::read_bytes(GOLDEN_DIR / "format2_primed" / "primer.stream");
  return brevix::make_engine(embedded.vocab, embedded.router,
                             std::string(brevix_test::as_chars(stream)));
}

TransitionMatrix trained_router() {
  return load_router((GOLDEN_DIR / "trained" / "router.json").string());
}

TEST(GoldenVectors, CompressorStreamsDecodeToTheirTexts) {
  const Engine& engine = brevix_test::embedded_engine();
  expect_group_decodes("default", engine, 18);
}

TEST(GoldenVectors, Format2StreamsDecodeToTheirTexts) {
  const Engine& engine = brevix_test::embedded_engine();
  expect_group_decodes("format2", engine, 20);
}

TEST(GoldenVectors, PrimedFormat2StreamsDecodeToTheirTextsWithTheirPrimer) {
  const EngineRef engine = primed_engine();
  ASSERT_EQ(codec_detail::primer_text(*engine->primer),
            brevix_test::read_file(GOLDEN_DIR / "format2_primed" / "primer.text"));
  expect_group_decodes("format2_primed", *engine, 4);
}

TEST(GoldenVectors, HandMadeStreamsDecodeToTheirTexts) {
  const Engine& engine = brevix_test::embedded_engine();
  expect_group_decodes("handmade", engine, 7);
}

TEST(GoldenVectors, CustomVocabularyStreamsDecodeToTheirTexts) {
  const EngineRef engine =
      brevix_test::load_engine((GOLDEN_DIR / "custom_vocab" / "words.list").string(), "");
  ASSERT_EQ(engine->vocab.expert_size(), 3) << "the word list did not load";
  expect_group_decodes("custom_vocab", *engine, 1);
}

TEST(GoldenVectors, TrainedRouterStreamsDecodeOnlyWithThatRouter) {
  const Engine& engine = brevix_test::embedded_engine();
  const TransitionMatrix router = trained_router();
  ASSERT_TRUE(is_square_matrix(router, 32));
  ASSERT_NE(router, engine.router);
  expect_group_decodes("trained", *brevix_test::with_router(engine, router), 2);

  // The streams depend on the router state: under the default one they
  // mean something else (or nothing).
  for (const fs::path& stream : streams_in("trained")) {
    const std::string want = brevix_test::read_file(beside(stream, ".txt"));
    std::string got;
    try {
      got = brevix_test::decompress(engine, brevix_test::read_bytes(stream));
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
  const VocabData& vd = brevix_test::embedded_vocab_data();
  const std::vector<fs::path> format1 = streams_in("bad");
  const std::vector<fs::path> format2 = streams_in("format2_bad");
  ASSERT_GE(format1.size(), 10u);
  ASSERT_GE(format2.size(), 8u);
  std::vector<fs::path> streams = format1;
  streams.insert(streams.end(), format2.begin(), format2.end());
  for (const fs::path& stream : streams) {
    SCOPED_TRACE(stream.filename().string());
    const std::string expected = brevix_test::read_file(beside(stream, ".error"));
    const size_t line_end = expected.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    const std::string kind = expected.substr(0, line_end);
    const std::string message = expected.substr(line_end + 1, expected.size() - line_end - 2);
    const Bytes packed = brevix_test::read_bytes(stream);
    expect_error(kind, message, [&] { brevix_test::decompress(engine, packed); });
    if (stream.parent_path().filename() == "bad")
      expect_error(kind, message, [&] {
        decompress_adaptive_moe(packed, vd.vocab, vd.vocab_to_idx, engine.router, vd.expert_count,
                                vd.expert_size, false);
      });
  }
}

// The streams the compressor made are still what it writes, so the texts
// and streams in the folder stay in step.
TEST(GoldenVectors, CompressorStillWritesTheCommittedStreams) {
  const Engine& embedded = brevix_test::embedded_engine();
  const EngineRef custom =
      brevix_test::load_engine((GOLDEN_DIR / "custom_vocab" / "words.list").string(), "");
  const EngineRef trained = brevix_test::with_router(embedded, trained_router());
  const EngineRef primed = primed_engine();
  const brevix::Coding format1 = {brevix::FORMAT_1, codec_detail::DEFAULT_LEVEL};
  const struct {
    const char* group;
    const Engine& engine;
    brevix::Coding coding;
  } groups[] = {{"default", embedded, format1},
                {"trained", *trained, format1},
                {"custom_vocab", *custom, format1},
                {"format2", embedded, {brevix::FORMAT_2, 8}},
                {"format2_primed", *primed, {brevix::FORMAT_2, 8}}};
  for (const auto& g : groups) {
    for (const fs::path& stream : streams_in(g.group)) {
      const std::string text = brevix_test::read_file(beside(stream, ".txt"));
      EXPECT_TRUE(brevix::compress_frame(g.engine, text, g.coding) ==
                  brevix_test::read_bytes(stream))
          << stream;
    }
  }
}

}  // namespace
