#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ans.h"
#include "codec.h"
#include "router.h"
#include "tokenizer.h"
#include "vocab.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec_detail::CodedUnit;
using codec_detail::CompressReport;
using codec_detail::RouterState;

TransitionMatrix all_ones() { return TransitionMatrix(32, std::vector<int>(32, 1)); }

// A tiny engine: every key its own global index, one entry per expert.
struct TinyEngine {
  std::vector<std::string> vocab;
  std::unordered_map<std::string, int> index;
  TransitionMatrix matrix = all_ones();
  int expert_size = 1;

  explicit TinyEngine(std::vector<std::string> words) : vocab(std::move(words)) {
    vocab.resize(32, "");
    for (int i = 0; i < 32; ++i) {
      if (vocab[i].empty()) vocab[i] = "padding" + std::to_string(i);
      index[vocab[i]] = i;
    }
  }
  Bytes compress(const std::string& text) const {
    return compress_adaptive_moe(text, index, matrix, 32, expert_size, false);
  }
  std::string decompress(const Bytes& packed) const {
    return decompress_adaptive_moe(packed, vocab, index, matrix, 32, expert_size, false);
  }
  std::vector<CodedUnit> units(const std::string& text) const {
    CompressReport report;
    codec_detail::compress_with_report(text, index, matrix, 32, expert_size, report);
    return report.units;
  }
};

// The embedded vocabulary and default router, loaded once for the suite.
struct DefaultEngine {
  VocabData vd;
  TransitionMatrix matrix;
  DefaultEngine() {
    std::ostringstream sink;
    auto* old = std::cerr.rdbuf(sink.rdbuf());
    vd = load_and_partition_wordlist("");
    matrix = load_router("", 32);
    std::cerr.rdbuf(old);
  }
  Bytes compress(const std::string& text, const TransitionMatrix& m) const {
    return compress_adaptive_moe(text, vd.vocab_to_idx, m, vd.expert_count, vd.expert_size, false);
  }
  std::string decompress(const Bytes& packed, const TransitionMatrix& m) const {
    return decompress_adaptive_moe(packed, vd.vocab, vd.vocab_to_idx, m, vd.expert_count,
                                   vd.expert_size, false);
  }
};

const DefaultEngine& default_engine() {
  static const DefaultEngine engine;
  return engine;
}

std::filesystem::path corpus_dir() { return BREVIX_CORPUS_DIR; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------
// Exact bytes of small streams, derived by hand
// ---------------------------------------------------------------------------

TEST(PackedStream, HandDerivedStreams) {
  const TinyEngine engine({"hi"});

  // "hi": one vocabulary word (global index 0, expert 0, predicted from
  // expert 0 by the all-ones router). Actions as (cum, freq, total):
  //   tag 0 (0, 8, 11); local index 0 = bit length 0 (0, 1, 383);
  //   casing 0 (0, 8, 11); empty spacing = spacing kind 1 (8, 2, 11).
  // Coded last to first from x = 1:
  //   spacing: (1/2)*11 + 1%2 + 8 = 9;   casing: (9/8)*11 + 9%8 = 12
  //   index: 12*383 = 4596;              tag: (4596/8)*11 + 4596%8 = 6318 = 0x18AE
  // Header: 1 token, 0 bytes of leading whitespace; payload 02 18 AE.
  EXPECT_EQ(engine.compress("hi"), (Bytes{0x01, 0x00, 0x02, 0x18, 0xAE}));

  // "zq": a literal word. Actions: tag 2 (9, 1, 11); length 2 = bit length 2
  // of char_len_bits (3, 4, 193) and the 1-bit field 0; 'z' (122, 1, 256);
  // 'q' (113, 1, 257, the total already counts 'z'); spacing kind 1 (8, 2, 11).
  //   spacing: 9;  'q': 9*257 + 113 = 2426;  'z': 2426*256 + 122 = 621178
  //   field: 621178 << 1 = 1242356;  length: (1242356/4)*193 + 0 + 3 = 59943680
  //   tag: 59943680*11 + 9 = 659380489 = 0x274D5909
  EXPECT_EQ(engine.compress("zq"), (Bytes{0x01, 0x00, 0x04, 0x27, 0x4D, 0x59, 0x09}));

  // "hi hi ": a vocabulary word, then a back-reference (dist 1, length 1).
  // Actions: tag 0 (0, 8, 11); index (0, 1, 383); casing (0, 8, 11);
  // spacing kind 0 (0, 8, 11); tag 3 (11, 1, 12); dist bit length 1
  // (1, 1, 32); length bit length 1 (1, 1, 32).
  //   length: 32 + 1 = 33;  dist: 33*32 + 1 = 1057;  tag: 1057*12 + 11 = 12695
  //   spacing: (12695/8)*11 + 7 = 17453;  casing: (17453/8)*11 + 5 = 23996
  //   index: 23996*383 = 9190468;  tag: (9190468/8)*11 + 4 = 12636892 = 0xC0D2DC
  EXPECT_EQ(engine.compress("hi hi "), (Bytes{0x02, 0x00, 0x03, 0xC0, 0xD2, 0xDC}));

  for (const char* text : {"hi", "zq", "hi hi "})
    EXPECT_EQ(engine.decompress(engine.compress(text)), text);
}

TEST(PackedStream, EmptyAndWhitespaceOnlyTexts) {
  const TinyEngine engine({"hi"});
  EXPECT_TRUE(engine.compress("").empty());
  EXPECT_EQ(engine.decompress({}), "");

  // No tokens: count 0, the whitespace verbatim, then the empty payload 01 01.
  EXPECT_EQ(engine.compress("  \n"), (Bytes{0x00, 0x03, ' ', ' ', '\n', 0x01, 0x01}));
  EXPECT_EQ(engine.decompress(engine.compress(" \t\r\n\v\f")), " \t\r\n\v\f");

  const Bytes packed = engine.compress("\n\nhi there friend");
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{0x03, 0x02, '\n', '\n'}));
}

// ---------------------------------------------------------------------------
// The compressor's choices
// ---------------------------------------------------------------------------

TEST(Compressor, CodedUnits) {
  const TinyEngine engine({"the", "iphone", "of"});
  const CodedUnit vocab{CodedUnit::VOCAB_PREDICTED};
  const CodedUnit other{CodedUnit::VOCAB_OTHER_EXPERT};
  const CodedUnit literal{CodedUnit::LITERAL};
  const auto ref = [](int dist, int length) {
    return CodedUnit{CodedUnit::BACK_REFERENCE, dist, length};
  };

  struct Case {
    const char* text;
    std::vector<CodedUnit> units;
  };
  const std::vector<Case> cases = {
      // The newest of two equal candidates wins; the last token differs in
      // spacing from every earlier one.
      {"the the the the", {vocab, ref(1, 1), ref(1, 1), vocab}},
      // The older candidate is longer, but a reference never covers more
      // tokens than its distance; at the end the remaining token limits it.
      {"the the the the the ", {vocab, ref(1, 1), ref(2, 2), ref(2, 1)}},
      // Cache keys keep letter case: "The" is no repeat of "the".
      {"the The ", {vocab, vocab}},
      // A vocabulary key in a case no casing code rebuilds is a literal.
      {"iPhone", {literal}},
      {"of the", {other, other}},
  };
  for (const Case& c : cases) EXPECT_EQ(engine.units(c.text), c.units) << c.text;
}

TEST(Compressor, RejectsAnEngineItCannotCode) {
  const TinyEngine engine({"hi"});
  const TransitionMatrix small(2, std::vector<int>(2, 1));
  EXPECT_THROW(compress_adaptive_moe("hi", engine.index, small, 32, 1, false),
               std::invalid_argument);
  EXPECT_THROW(compress_adaptive_moe("hi", engine.index, engine.matrix, 32, 40000, false),
               std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST(RoundTrip, CorpusFilesWithDefaultAndTrainedRouters) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "corpus directory " << corpus_dir() << " is absent";
  const DefaultEngine& engine = default_engine();

  const std::string training_text = read_file(corpus_dir() / "book1");
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  const auto trained_path = std::filesystem::temp_directory_path() / "brevix_test_router.json";
  const TransitionMatrix trained = train_router_on_corpus(
      training_text, engine.vd.vocab_to_idx, 32, engine.vd.expert_size, trained_path.string());
  std::cout.rdbuf(old);
  std::filesystem::remove(trained_path);

  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
    const std::string text = read_file(entry.path());
    for (const TransitionMatrix* matrix : {&engine.matrix, &trained}) {
      const Bytes packed = engine.compress(text, *matrix);
      EXPECT_LT(packed.size(), text.size()) << entry.path();
      EXPECT_EQ(engine.decompress(packed, *matrix), text) << entry.path();
    }
  }
}

// Texts made of vocabulary words in every casing, punctuation, unusual
// spacing, UTF-8 and control bytes.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& vocab, size_t tokens) {
  static const std::vector<std::string> pieces = {
      ".",         ",",    "!?",  "\"",       "'",
      "(",         ")",    "--",  "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
      "\x00",      "\x7F", "_x_", "42",       "3.14",
      "0xDEADBEEF"};
  static const std::vector<std::string> spacings = {" ",  " ",  " ",    "",     "\n",
                                                    "  ", "\t", "\r\n", "\n\n", " \x0B\x0C"};
  std::string text;
  if (rng() % 4 == 0) text += spacings[rng() % spacings.size()];
  for (size_t k = 0; k < tokens; ++k) {
    std::string word;
    if (rng() % 4 == 0) {
      word = pieces[rng() % pieces.size()];
    } else {
      word = vocab[rng() % 3000];
      switch (rng() % 6) {
        case 0:
          word = to_upper(word);
          break;
        case 1:
          word = capitalize(word);
          break;
        case 2:
          if (!word.empty())
            word[word.size() / 2] = static_cast<char>(upper_byte(word[word.size() / 2]));
          break;
        default:
          break;
      }
    }
    text += word;
    text += spacings[rng() % spacings.size()];
  }
  return text;
}

TEST(RoundTrip, RandomTexts) {
  const DefaultEngine& engine = default_engine();
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 40; ++trial) {
    const std::string text = random_text(rng, engine.vd.vocab, 1 + rng() % 3000);
    EXPECT_EQ(engine.decompress(engine.compress(text, engine.matrix), engine.matrix), text)
        << trial;
  }
  for (int trial = 0; trial < 40; ++trial) {
    std::string bytes(rng() % 5000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(engine.decompress(engine.compress(bytes, engine.matrix), engine.matrix), bytes)
        << trial;
  }
}

TEST(RoundTrip, LiteralsAndSpacingsBeyondOneToken) {
  const DefaultEngine& engine = default_engine();
  std::string cjk;
  while (cjk.size() < 100000)
    cjk += "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC";  // no spaces
  const std::vector<std::string> texts = {
      cjk,
      "start" + std::string(40000, '\n') + "end",
      std::string(32767, '.') + std::string(32768, ' ') + "x" + std::string(70000, '\t'),
      "a" + std::string(65535, '-') + " " + std::string(32767, ' '),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(engine.decompress(engine.compress(text, engine.matrix), engine.matrix), text)
        << text.size();
  }
}

// A text of unique literal words whose last unit rescales the tag model for
// the second time: the coder must still see the first rescale.
TEST(RoundTrip, TextWhoseLastUnitRescalesTheTagModelAgain) {
  const TinyEngine engine({"hi"});
  AdaptiveModel tags(std::vector<int>{8, 1, 1, 1});
  int units = 0;
  for (int rescales = 0; rescales < 2; ++units) {
    const int32_t before = tags.total;
    tags.update(2);  // every unit is a literal word
    if (tags.total != before + 1) ++rescales;
  }
  std::string text;
  int tokens = 0;
  for (char a = 'a'; a <= 'z' && tokens < units; ++a)
    for (char b = '0'; b <= '9' && tokens < units; ++b)
      for (char c = 'a'; c <= 'z' && tokens < units; ++c)
        for (char d = 'a'; d <= 'z' && tokens < units; ++d, ++tokens) text += {a, b, c, d, ' '};
  const std::vector<CodedUnit> coded = engine.units(text);
  ASSERT_EQ(coded.size(), static_cast<size_t>(units));
  ASSERT_EQ(coded.back(), CodedUnit{CodedUnit::LITERAL});
  EXPECT_EQ(engine.decompress(engine.compress(text)), text);
}

// ---------------------------------------------------------------------------
// Damaged and hostile streams
// ---------------------------------------------------------------------------

Bytes stream_of(uint64_t word_count, const std::string& lead, const Bytes& payload) {
  Bytes out = encode_varint(word_count);
  const Bytes lead_len = encode_varint(lead.size());
  out.insert(out.end(), lead_len.begin(), lead_len.end());
  out.insert(out.end(), lead.begin(), lead.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A payload whose decoded values are exactly `actions`, coded against fresh
// copies of the stream's models in decoding order.
struct PayloadBuilder {
  ANSStream stream;
  AdaptiveModel tag{std::vector<int>{8, 1, 1, 1}};
  AdaptiveModel expert{32};
  AdaptiveModel local_idx_bits{
      std::vector<int>{1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1}};
  AdaptiveModel spacing{std::vector<int>{8, 2, 1}};
  AdaptiveModel char_model{256};
  AdaptiveModel char_len_bits{
      std::vector<int>{1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}};
  AdaptiveModel dist_bits{32};
  AdaptiveModel len_bits{32};

  void literal_x() {  // the literal word "x" with empty spacing
    stream.write_adaptive(tag, 2);
    write_number(stream, 1, char_len_bits);
    stream.write_adaptive(char_model, 'x');
    stream.write_adaptive(spacing, 1);
  }
  void back_reference(int dist, int length) {
    stream.write_adaptive(tag, 3);
    write_number(stream, dist, dist_bits);
    write_number(stream, length, len_bits);
  }
  Bytes payload() const { return stream.finalize(); }
};

TEST(Decompressor, RejectsDamagedHeadersAndGrammar) {
  const TinyEngine engine({"hi"});
  PayloadBuilder bad_index;  // local index 5 in expert 31: global index 36 of 32
  bad_index.stream.write_adaptive(bad_index.tag, 1);
  bad_index.stream.write_adaptive(bad_index.expert, 31);
  write_number(bad_index.stream, 5, bad_index.local_idx_bits);

  PayloadBuilder dist_zero;
  dist_zero.literal_x();
  dist_zero.back_reference(0, 1);
  PayloadBuilder dist_too_far;
  dist_too_far.literal_x();
  dist_too_far.back_reference(2, 1);
  PayloadBuilder past_count;
  past_count.literal_x();
  past_count.back_reference(1, 5);

  struct Case {
    const char* what;
    Bytes packed;
    bool length_error;  // header failures are length errors, grammar ones invalid arguments
  };
  const std::vector<Case> cases = {
      {"negative token count", stream_of(0x80000000u, "", {0x01, 0x01}), true},
      {"negative whitespace length", stream_of(1, "", {}) /* patched below */, true},
      {"whitespace past the end", Bytes{0x01, 0x05, ' ', ' '}, true},
      {"word index past the vocabulary", stream_of(1, "", bad_index.payload()), false},
      {"back-reference distance 0", stream_of(2, "", dist_zero.payload()), false},
      {"back-reference beyond the start", stream_of(2, "", dist_too_far.payload()), false},
      {"back-reference past the token count", stream_of(3, "", past_count.payload()), false},
  };
  for (Case c : cases) {
    if (std::string(c.what) == "negative whitespace length") {
      c.packed = Bytes{0x01};
      const Bytes huge = encode_varint(0xFFFFFFFFu);
      c.packed.insert(c.packed.end(), huge.begin(), huge.end());
    }
    if (c.length_error)
      EXPECT_THROW(engine.decompress(c.packed), std::length_error) << c.what;
    else
      EXPECT_THROW(engine.decompress(c.packed), std::invalid_argument) << c.what;
  }
}

TEST(Decompressor, FollowsTheGrammarOfValidStreams) {
  const TinyEngine engine({"hi"});
  // A reference may be longer than its distance (it repeats the run), and a
  // zero-length reference produces nothing.
  PayloadBuilder b;
  b.literal_x();
  b.back_reference(1, 0);
  b.back_reference(1, 3);
  EXPECT_EQ(engine.decompress(stream_of(4, "\n", b.payload())), "\nxxxx");

  // Count 0 returns the leading whitespace without reading the payload.
  EXPECT_EQ(engine.decompress(stream_of(0, " \t", {0xFF, 0xFF})), " \t");
}

TEST(Decompressor, ArbitraryBytesNeverReadOutOfBounds) {
  const DefaultEngine& engine = default_engine();
  std::mt19937 rng(99);
  const Bytes good =
      engine.compress("It was the best of times, it was the worst of times.", engine.matrix);
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes packed = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) packed[rng() % packed.size()] = static_cast<uint8_t>(rng());
    if (trial % 3 == 0) packed.resize(rng() % packed.size());
    try {
      (void)engine.decompress(packed, engine.matrix);
    } catch (const std::invalid_argument&) {
    } catch (const std::length_error&) {
    }
  }
}

// ---------------------------------------------------------------------------
// Faulty payloads are detected and repaired
// ---------------------------------------------------------------------------

// Texts of random letters and symbols outside the vocabulary: mostly literal
// bytes, whose large model totals make the coder's rare renormalisation fault
// far more frequent than in prose.
std::string fault_prone_text(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    const size_t len = 4 + rng() % 12;
    for (size_t k = 0; k < len; ++k) text += static_cast<char>(0x21 + rng() % 94);
    text += (rng() % 8 == 0) ? '\n' : ' ';
  }
  return text;
}

TEST(FaultRepair, FaultyPlainStreamIsRepaired) {
  const DefaultEngine& engine = default_engine();
  // The first seed whose plain encoding is faulty (found by searching seeds).
  constexpr uint32_t FAULTY_SEED = 239;
  const std::string text = fault_prone_text(FAULTY_SEED, 200000);

  CompressReport plain_report;
  const Bytes plain = codec_detail::compress_with_report(
      text, engine.vd.vocab_to_idx, engine.matrix, 32, engine.vd.expert_size, plain_report, true);
  std::string plain_decoded;
  try {
    plain_decoded = engine.decompress(plain, engine.matrix);
  } catch (const std::exception&) {
  }
  EXPECT_NE(plain_decoded, text) << "the plain stream was expected to be faulty";

  CompressReport report;
  const Bytes repaired = codec_detail::compress_with_report(
      text, engine.vd.vocab_to_idx, engine.matrix, 32, engine.vd.expert_size, report);
  EXPECT_NE(report.initial_state, 1u);
  EXPECT_EQ(report.units, plain_report.units);
  EXPECT_LE(repaired.size(), plain.size() + 8);  // a larger start state costs a few bytes
  EXPECT_EQ(engine.decompress(repaired, engine.matrix), text);
}

TEST(FaultRepair, SoundPlainStreamIsKept) {
  const DefaultEngine& engine = default_engine();
  const std::string text = fault_prone_text(1, 20000);
  CompressReport plain_report, report;
  const Bytes plain = codec_detail::compress_with_report(
      text, engine.vd.vocab_to_idx, engine.matrix, 32, engine.vd.expert_size, plain_report, true);
  const Bytes checked = codec_detail::compress_with_report(
      text, engine.vd.vocab_to_idx, engine.matrix, 32, engine.vd.expert_size, report);
  EXPECT_EQ(report.initial_state, 1u);
  EXPECT_EQ(checked, plain);
}

// ---------------------------------------------------------------------------
// The codec's router copy behaves exactly like the router functions
// ---------------------------------------------------------------------------

TEST(RouterState, MatchesPredictAndUpdateOnAnyMatrix) {
  std::mt19937 rng(5);
  const std::vector<int> extremes = {INT32_MAX, INT32_MIN, -5, 0, 1, 2, 3, 1000000};
  for (int trial = 0; trial < 200; ++trial) {
    TransitionMatrix reference(32, std::vector<int>(32, 1));
    for (auto& row : reference)
      for (int& cell : row) {
        const uint32_t pick = rng() % 10;
        if (trial % 4 == 0)
          cell = 1;  // the usual start: all ones
        else if (pick < 2)
          cell = extremes[rng() % extremes.size()];
        else
          cell = static_cast<int>(rng() % 40);
      }
    RouterState state(reference);
    int prev = 0;
    for (int step = 0; step < 2000; ++step) {
      ASSERT_EQ(state.predict(prev), predict_next_expert(prev, reference))
          << "trial " << trial << " step " << step;
      // Mostly the predicted expert, as in real text, so rows fill and halve.
      const int actual =
          rng() % 3 == 0 ? static_cast<int>(rng() % 32) : predict_next_expert(prev, reference);
      state.update(prev, actual);
      update_transition_matrix(prev, actual, reference);
      prev = actual;
    }
    for (int r = 0; r < 32; ++r) ASSERT_EQ(state.predict(r), predict_next_expert(r, reference));
  }
}

// ---------------------------------------------------------------------------
// Golden streams: the exact packed bytes must never change
// ---------------------------------------------------------------------------

uint64_t fnv1a(const Bytes& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

struct Golden {
  const char* name;
  size_t size;
  uint64_t hash;
};

TEST(GoldenStreams, CorpusFiles) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "corpus directory " << corpus_dir() << " is absent";
  const DefaultEngine& engine = default_engine();
  const std::vector<Golden> goldens = {
      {"alice29.txt", 45602, 0x6f636447d00b059aull},
      {"asyoulik.txt", 41233, 0xe683a69a33bb821dull},
      {"book1", 254529, 0x1dfc0ed2fae53737ull},
      {"cp.html", 7771, 0x9cab8c2c5fb6fe6eull},
      {"fields.c", 3423, 0xb619c6ecfa3d0ffbull},
      {"lcet10.txt", 109830, 0x9113050aaa003090ull},
      {"news", 127350, 0x037668c5d0509cd8ull},
      {"paper1", 16439, 0x127f6316b311935full},
      {"plrabn12.txt", 160231, 0xf06ce38f9f0661abull},
      {"xargs.1", 1586, 0x865b76942ca42dacull},
  };
  for (const Golden& g : goldens) {
    const Bytes packed = engine.compress(read_file(corpus_dir() / g.name), engine.matrix);
    EXPECT_EQ(packed.size(), g.size) << g.name;
    EXPECT_EQ(fnv1a(packed), g.hash) << g.name;
  }
}

TEST(GoldenStreams, GeneratedTexts) {
  const DefaultEngine& engine = default_engine();
  std::mt19937 rng(77);
  const std::string mixed = random_text(rng, engine.vd.vocab, 20000);
  const std::string repaired = fault_prone_text(239, 200000);
  const std::vector<std::pair<const std::string*, Golden>> goldens = {
      {&mixed, {"mixed", 56830, 0x3d2d0485989c6c60ull}},
      {&repaired, {"repaired", 218575, 0xfb887b736887736dull}},
  };
  for (const auto& [text, g] : goldens) {
    const Bytes packed = engine.compress(*text, engine.matrix);
    EXPECT_EQ(packed.size(), g.size) << g.name;
    EXPECT_EQ(fnv1a(packed), g.hash) << g.name;
  }
}

}  // namespace
