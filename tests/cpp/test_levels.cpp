// Compression levels: every level's streams decode with the one decoder,
// the default level is the original compressor byte for byte, and the
// levels above it code what the grammar allows (overlapping copies,
// leading whitespace in tokens) where it pays.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "ans.h"
#include "codec.h"
#include "codec_report.h"
#include "engines.h"
#include "files.h"
#include "router_file.h"
#include "router_training.h"
#include "texts.h"
#include "tokenizer.h"
#include "vocab.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec_detail::CodedUnit;
using codec_detail::CompressReport;
using codec_detail::DEFAULT_LEVEL;
using codec_detail::MAX_LEVEL;
using codec_detail::MIN_LEVEL;

using brevix_test::decompress;
using brevix_test::embedded_vocab_data;
using brevix_test::Engine;
using brevix_test::EngineRef;

// The embedded engine: its word list and default router.
const Engine& engine() { return brevix_test::embedded_engine(); }

std::vector<CodedUnit> coded_units(const Engine& engine, const std::string& text, int level) {
  CompressReport report;
  codec_detail::compress_with_report(engine, text, report, level);
  return report.units;
}

std::vector<int> all_levels() {
  std::vector<int> levels;
  for (int level = MIN_LEVEL; level <= MAX_LEVEL; ++level) levels.push_back(level);
  return levels;
}

std::filesystem::path corpus_dir() { return BREVIX_CORPUS_DIR; }

using brevix_test::read_file;

// Prose-like texts: vocabulary words in every casing, phrases, punctuation,
// LF and CR LF line ends, blank lines, indentation, UTF-8 and control bytes,
// sometimes leading whitespace, with runs repeated from earlier on.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& vocab, size_t tokens) {
  static const std::vector<std::string> pieces = {
      ".",        ",",    "!?",   "\"", "'",          "(",         ")",      "--",
      "\xC3\xA9", "\x00", "\x7F", "42", "one of the", "I think I", "of the", "as well as"};
  static const std::vector<std::string> spacings = {
      " ", " ", " ", "", "\n", "  ", "\t", "\r\n", "\n\n", " \r\n", " \n", "\r\n  ", "\r", "\n\t"};
  static const std::vector<std::string> leads = {"",     "",         " ",
                                                 "\n\n", "\r\n\t  ", std::string(300, '\n')};
  std::string text = leads[rng() % leads.size()];
  for (size_t k = 0; k < tokens; ++k) {
    if (k > 20 && rng() % 40 == 0) {
      // Repeat a stretch of the text so far.
      const size_t from = rng() % text.size();
      text += text.substr(from, rng() % 200);
      continue;
    }
    std::string word;
    if (rng() % 4 == 0) {
      word = pieces[rng() % pieces.size()];
    } else {
      word = brevix_test::random_casing(rng, vocab[rng() % 5000]);
    }
    text += word;
    text += spacings[rng() % spacings.size()];
  }
  return text;
}

using brevix_test::fault_prone_text;

// ---------------------------------------------------------------------------
// The level API
// ---------------------------------------------------------------------------

TEST(Levels, LevelOutsideTheRangeIsRefused) {
  const Engine& e = engine();
  for (int level : {MIN_LEVEL - 1, MAX_LEVEL + 1, -7, 100}) {
    EXPECT_THROW(compress_adaptive_moe(e, "some text", level), std::invalid_argument) << level;
    EXPECT_THROW(compress_adaptive_moe(e, "", level), std::invalid_argument) << level;
  }
}

// ---------------------------------------------------------------------------
// Round trips at every level
// ---------------------------------------------------------------------------

// One test per level, each over the whole corpus, so a level that breaks
// is named by the test that fails and the levels run side by side.
class CorpusAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(CorpusAtLevel, FilesRoundTripAndShrink) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "corpus directory " << corpus_dir() << " is absent";
  const Engine& e = engine();
  const int level = GetParam();
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
    const std::string text = read_file(entry.path());
    const Bytes packed = compress_adaptive_moe(e, text, level);
    EXPECT_LT(packed.size(), text.size()) << entry.path();
    EXPECT_EQ(decompress(e, packed), text) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, CorpusAtLevel, ::testing::Range(MIN_LEVEL, MAX_LEVEL + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "level_" + std::to_string(info.param);
                         });

TEST(Levels, TrainedRouterRoundTripsAtEveryLevel) {
  const Engine& e = engine();
  std::mt19937 rng(3);
  const std::string sample = random_text(rng, embedded_vocab_data().vocab, 4000);
  const EngineRef trained =
      brevix_test::with_router(e, train_router(embedded_vocab_data(), sample));
  const std::string text = random_text(rng, embedded_vocab_data().vocab, 3000);
  for (int level : all_levels())
    EXPECT_EQ(decompress(*trained, compress_adaptive_moe(*trained, text, level)), text) << level;
}

TEST(Levels, RandomTextsRoundTripAtEveryLevel) {
  const Engine& e = engine();
  std::mt19937 rng(2025);
  for (int trial = 0; trial < 12; ++trial) {
    const std::string text = random_text(rng, embedded_vocab_data().vocab, 1 + rng() % 4000);
    for (int level : all_levels())
      EXPECT_EQ(decompress(e, compress_adaptive_moe(e, text, level)), text)
          << "trial " << trial << " level " << level;
  }
  for (int trial = 0; trial < 12; ++trial) {
    std::string bytes(rng() % 4000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    for (int level : all_levels())
      EXPECT_EQ(decompress(e, compress_adaptive_moe(e, bytes, level)), bytes)
          << "bytes " << trial << " level " << level;
  }
}

TEST(Levels, HostileShapesRoundTripAtEveryLevel) {
  std::string cjk;
  while (cjk.size() < 100000) cjk += "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC";
  std::string letters;  // one unbroken run of letters outside the vocabulary
  std::mt19937 rng(8);
  while (letters.size() < 70000) letters += static_cast<char>('a' + rng() % 26);
  std::string all_literal;  // words no vocabulary entry codes, each once
  for (int k = 0; k < 3000; ++k) all_literal += "zq" + std::to_string(k * 7919) + "x ";
  std::string repeats;
  for (int k = 0; k < 20000; ++k) repeats += "the ";
  const std::vector<std::pair<const char*, std::string>> shapes = {
      {"empty", ""},
      {"one space", " "},
      {"whitespace only", " \t\r\n\v\f"},
      {"long whitespace only", std::string(100000, '\n')},
      {"one word", "word"},
      {"literal beyond one token", cjk},
      {"letters beyond one token", letters},
      {"words beyond one token", "a" + std::string(65535, '-') + " " + std::string(32767, ' ')},
      {"spacing beyond one token", "start" + std::string(40000, '\n') + "end"},
      {"mixed runs",
       std::string(32767, '.') + std::string(32768, ' ') + "x" + std::string(70000, '\t')},
      {"long leading whitespace", std::string(70000, '\n') + "after\r\n"},
      {"long mixed leading whitespace",
       std::string(40000, ' ') + "\r\n" + std::string(30000, '\t') + "x"},
      {"all literal", all_literal},
      {"one token repeated", repeats},
      {"period run", std::string(100000, '.')},
  };
  const Engine& e = engine();
  for (const auto& [name, text] : shapes)
    for (int level : all_levels())
      EXPECT_EQ(decompress(e, compress_adaptive_moe(e, text, level)), text)
          << name << " level " << level;
}

// A copy that reaches the last token ends the search there: nothing past
// the token list is read (the sanitizer build checks).
TEST(Levels, CopyReachingTheLastTokenReadsNoFurther) {
  const Engine& e = engine();
  for (const char* text : {"the cat the cat ", "a b c a b c ", "x x ", "one two one two one two "})
    for (int level : all_levels())
      EXPECT_EQ(decompress(e, compress_adaptive_moe(e, text, level)), text)
          << text << " level " << level;
}

// The report's bits are what the diagnostics show of a stream; a parse
// that left them out reported an empty stream.
TEST(Levels, ReportAccountsForThePayloadAtEveryLevel) {
  const Engine& e = engine();
  std::string text;
  for (int k = 0; k < 40; ++k)
    text += "The quick brown fox jumps over the lazy dog number " + std::to_string(k * 7919) +
            ", while Zqxoverload waits.\n";
  for (int level : all_levels()) {
    CompressReport report;
    const Bytes packed = codec_detail::compress_with_report(e, text, report, level, true);
    double bits = 0;
    for (double b : report.bits) bits += b;
    // The header (two short numbers) and the coder's final state lie
    // outside the decisions; everything else is counted.
    EXPECT_NEAR(bits / 8, static_cast<double>(packed.size()), 16.0) << "level " << level;
  }
}

// ---------------------------------------------------------------------------
// What the levels above the default do with the grammar
// ---------------------------------------------------------------------------

// Each level is a different trade: a level that writes the same bytes as
// the one below it costs time for nothing (levels 8 and 9 once did), and
// one that packs larger than the level below it is mis-set. The totals over
// the corpus's prose must fall with every level; on any one text, adjacent
// levels must at least differ.
TEST(Levels, EveryLevelPacksEnglishProseDifferentlyFromTheLevelBelow) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "corpus directory " << corpus_dir() << " is absent";
  const Engine& e = engine();
  std::vector<std::string> texts;
  for (const char* name : {"alice29.txt", "asyoulik.txt", "plrabn12.txt"})
    texts.push_back(read_file(corpus_dir() / name));
  std::vector<Bytes> below(texts.size());
  size_t total_below = 0;
  for (int level : all_levels()) {
    size_t total = 0;
    for (size_t t = 0; t < texts.size(); ++t) {
      Bytes packed = compress_adaptive_moe(e, texts[t], level);
      ASSERT_EQ(decompress(e, packed), texts[t]) << "level " << level;
      if (level > MIN_LEVEL) {
        EXPECT_NE(packed, below[t]) << "text " << t << " level " << level;
      }
      total += packed.size();
      below[t] = std::move(packed);
    }
    if (level > MIN_LEVEL) {
      EXPECT_LT(total, total_below) << "level " << level;
    }
    total_below = total;
  }
}

TEST(Levels, LongRepeatIsOneOverlappingCopy) {
  std::string text;
  for (int k = 0; k < 1000; ++k) text += "the ";
  // The default never copies more tokens than its distance; the priced
  // levels copy the whole run from one token back.
  const std::vector<CodedUnit> units = coded_units(engine(), text, MAX_LEVEL);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].kind, CodedUnit::VOCAB_PREDICTED);
  EXPECT_EQ(units[1], (CodedUnit{CodedUnit::BACK_REFERENCE, 1, 999}));
  EXPECT_GT(coded_units(engine(), text, DEFAULT_LEVEL).size(), 2u);
}

TEST(Levels, LongLeadingWhitespaceIsCodedInTokens) {
  const Engine& e = engine();
  const std::string text = std::string(1000000, '\n') + "The end.";
  const Bytes packed = compress_adaptive_moe(e, text, MAX_LEVEL);
  EXPECT_LT(packed.size(), 1000u);
  EXPECT_EQ(decompress(e, packed), text);
  // The default keeps it raw in the header.
  EXPECT_GT(compress_adaptive_moe(e, text, DEFAULT_LEVEL).size(), 1000000u);
}

TEST(Levels, ShortLeadingWhitespaceStaysInTheHeader) {
  const Engine& e = engine();
  const Bytes packed = compress_adaptive_moe(e, "\n\nThe end.", MAX_LEVEL);
  ASSERT_GE(packed.size(), 4u);
  // Token count, then the two bytes of whitespace verbatim.
  EXPECT_EQ(Bytes(packed.begin() + 1, packed.begin() + 4), (Bytes{0x02, '\n', '\n'}));
}

// ---------------------------------------------------------------------------
// Faulty payloads are repaired at every level
// ---------------------------------------------------------------------------

TEST(Levels, FaultyPlainStreamsAreRepairedAtEveryParse) {
  const Engine& e = engine();
  // For each kind of parse, the first seed whose plain payload is faulty,
  // found by searching seeds. A change to a level's choices moves its
  // faults elsewhere; search again then.
  struct Case {
    int level;
    uint32_t seed;
    size_t size;
  };
  for (const Case& c : {Case{1, 4, 60000}, Case{4, 45, 150000}, Case{MAX_LEVEL, 30, 150000}}) {
    const std::string text = fault_prone_text(c.seed, c.size);
    CompressReport plain_report;
    const Bytes plain = codec_detail::compress_with_report(e, text, plain_report, c.level, true);
    std::string plain_decoded;
    try {
      plain_decoded = decompress(e, plain);
    } catch (const std::exception&) {
    }
    EXPECT_NE(plain_decoded, text) << "level " << c.level << ": expected a faulty plain stream";

    CompressReport report;
    const Bytes repaired = codec_detail::compress_with_report(e, text, report, c.level, false);
    EXPECT_NE(report.initial_state, 1u) << "level " << c.level;
    EXPECT_EQ(report.units, plain_report.units) << "level " << c.level;
    EXPECT_EQ(decompress(e, repaired), text) << "level " << c.level;

    // Mended where the fault occurs instead, from start state 1.
    CompressReport mended_report;
    const Bytes mended =
        codec_detail::compress_with_report(e, text, mended_report, c.level, false, 0);
    EXPECT_EQ(mended_report.initial_state, 1u) << "level " << c.level;
    EXPECT_GE(mended_report.payload_repairs, 1) << "level " << c.level;
    EXPECT_EQ(decompress(e, mended), text) << "level " << c.level;
  }
}

}  // namespace
