#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
#include "hostile.h"
#include "router.h"
#include "router_training.h"
#include "stream_writer.h"
#include "texts.h"
#include "tokenizer.h"
#include "vocab.h"

namespace {

using Bytes = std::vector<uint8_t>;
using brevix_test::decompress;
using brevix_test::embedded_engine;
using brevix_test::embedded_vocab_data;
using brevix_test::Engine;
using brevix_test::EngineRef;
using codec_detail::CodedUnit;
using codec_detail::CompressReport;

TransitionMatrix all_ones() { return TransitionMatrix(32, std::vector<int>(32, 1)); }

// A tiny engine: every key its own global index, one entry per expert, and
// the all-ones router.
EngineRef tiny_engine(std::vector<std::string> words) {
  VocabData vd;
  vd.vocab = std::move(words);
  vd.vocab.resize(32, "");
  for (int i = 0; i < 32; ++i) {
    if (vd.vocab[i].empty()) vd.vocab[i] = "padding" + std::to_string(i);
    vd.vocab_to_idx[vd.vocab[i]] = i;
  }
  vd.expert_count = 32;
  vd.expert_size = 1;
  return brevix::make_engine(vd, all_ones());
}

std::vector<CodedUnit> coded_units(const Engine& engine, const std::string& text) {
  CompressReport report;
  codec_detail::compress_with_report(engine, text, report);
  return report.units;
}

std::filesystem::path corpus_dir() { return BREVIX_CORPUS_DIR; }

// ---------------------------------------------------------------------------
// Exact bytes of small streams, derived by hand
// ---------------------------------------------------------------------------

TEST(PackedStream, HandDerivedStreams) {
  const EngineRef tiny = tiny_engine({"hi"});
  const Engine& engine = *tiny;

  // "hi": one vocabulary word (global index 0, expert 0, predicted from
  // expert 0 by the all-ones router). Actions as (cum, freq, total):
  //   tag 0 (0, 8, 11); local index 0 = bit length 0 (0, 1, 383);
  //   casing 0 (0, 8, 11); empty spacing = spacing kind 1 (8, 2, 11).
  // Coded last to first from x = 1:
  //   spacing: (1/2)*11 + 1%2 + 8 = 9;   casing: (9/8)*11 + 9%8 = 12
  //   index: 12*383 = 4596;              tag: (4596/8)*11 + 4596%8 = 6318 = 0x18AE
  // Header: 1 token, 0 bytes of leading whitespace; payload 02 18 AE.
  EXPECT_EQ(compress_adaptive_moe(engine, "hi"), (Bytes{0x01, 0x00, 0x02, 0x18, 0xAE}));

  // "zq": a literal word. Actions: tag 2 (9, 1, 11); length 2 = bit length 2
  // of char_len_bits (3, 4, 193) and the 1-bit field 0; 'z' (122, 1, 256);
  // 'q' (113, 1, 257, the total already counts 'z'); spacing kind 1 (8, 2, 11).
  //   spacing: 9;  'q': 9*257 + 113 = 2426;  'z': 2426*256 + 122 = 621178
  //   field: 621178 << 1 = 1242356;  length: (1242356/4)*193 + 0 + 3 = 59943680
  //   tag: 59943680*11 + 9 = 659380489 = 0x274D5909
  EXPECT_EQ(compress_adaptive_moe(engine, "zq"), (Bytes{0x01, 0x00, 0x04, 0x27, 0x4D, 0x59, 0x09}));

  // "hi hi ": a vocabulary word, then a back-reference (dist 1, length 1).
  // Actions: tag 0 (0, 8, 11); index (0, 1, 383); casing (0, 8, 11);
  // spacing kind 0 (0, 8, 11); tag 3 (11, 1, 12); dist bit length 1
  // (1, 1, 32); length bit length 1 (1, 1, 32).
  //   length: 32 + 1 = 33;  dist: 33*32 + 1 = 1057;  tag: 1057*12 + 11 = 12695
  //   spacing: (12695/8)*11 + 7 = 17453;  casing: (17453/8)*11 + 5 = 23996
  //   index: 23996*383 = 9190468;  tag: (9190468/8)*11 + 4 = 12636892 = 0xC0D2DC
  EXPECT_EQ(compress_adaptive_moe(engine, "hi hi "), (Bytes{0x02, 0x00, 0x03, 0xC0, 0xD2, 0xDC}));

  for (const char* text : {"hi", "zq", "hi hi "})
    EXPECT_EQ(decompress(engine, compress_adaptive_moe(engine, text)), text);
}

TEST(PackedStream, EmptyAndWhitespaceOnlyTexts) {
  const EngineRef tiny = tiny_engine({"hi"});
  const Engine& engine = *tiny;
  EXPECT_TRUE(compress_adaptive_moe(engine, "").empty());
  EXPECT_EQ(decompress(engine, {}), "");

  // No tokens: count 0, the whitespace verbatim, then the empty payload 01 01.
  EXPECT_EQ(compress_adaptive_moe(engine, "  \n"), (Bytes{0x00, 0x03, ' ', ' ', '\n', 0x01, 0x01}));
  EXPECT_EQ(decompress(engine, compress_adaptive_moe(engine, " \t\r\n\v\f")), " \t\r\n\v\f");

  const Bytes packed = compress_adaptive_moe(engine, "\n\nhi there friend");
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{0x03, 0x02, '\n', '\n'}));
}

// ---------------------------------------------------------------------------
// The compressor's choices
// ---------------------------------------------------------------------------

TEST(Compressor, CodedUnits) {
  const EngineRef tiny = tiny_engine({"the", "iphone", "of"});
  const Engine& engine = *tiny;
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
  for (const Case& c : cases) EXPECT_EQ(coded_units(engine, c.text), c.units) << c.text;
}

TEST(Compressor, RejectsAnEngineItCannotCode) {
  const EngineRef tiny = tiny_engine({"hi"});
  const Engine& engine = *tiny;
  const TransitionMatrix small(2, std::vector<int>(2, 1));
  const VocabIndex& index = brevix_test::vocab_data(engine).vocab_to_idx;
  EXPECT_THROW(compress_adaptive_moe("hi", index, small, 32, 1, false), std::invalid_argument);
  EXPECT_THROW(compress_adaptive_moe("hi", index, engine.router, 32, 40000, false),
               std::invalid_argument);
  EXPECT_THROW(compress_adaptive_moe("hi", index, engine.router, 31, 1, false),
               std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST(RoundTrip, CorpusFilesWithDefaultAndTrainedRouters) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "corpus directory " << corpus_dir() << " is absent";
  const Engine& engine = embedded_engine();
  const EngineRef trained = brevix_test::with_router(
      engine, train_router(embedded_vocab_data(), brevix_test::read_file(corpus_dir() / "book1")));

  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
    const std::string text = brevix_test::read_file(entry.path());
    for (const Engine* e : {&engine, trained.get()}) {
      const Bytes packed = compress_adaptive_moe(*e, text);
      EXPECT_LT(packed.size(), text.size()) << entry.path();
      EXPECT_EQ(decompress(*e, packed), text) << entry.path();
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
      word = brevix_test::random_casing(rng, vocab[rng() % 3000]);
    }
    text += word;
    text += spacings[rng() % spacings.size()];
  }
  return text;
}

TEST(RoundTrip, RandomTexts) {
  const Engine& engine = embedded_engine();
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 40; ++trial) {
    const std::string text = random_text(rng, embedded_vocab_data().vocab, 1 + rng() % 3000);
    EXPECT_EQ(decompress(engine, compress_adaptive_moe(engine, text)), text) << trial;
  }
  for (int trial = 0; trial < 40; ++trial) {
    std::string bytes(rng() % 5000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(decompress(engine, compress_adaptive_moe(engine, bytes)), bytes) << trial;
  }
}

TEST(RoundTrip, LiteralsAndSpacingsBeyondOneToken) {
  const Engine& engine = embedded_engine();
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
    EXPECT_EQ(decompress(engine, compress_adaptive_moe(engine, text)), text) << text.size();
  }
}

// A text of unique literal words whose last unit rescales the tag model for
// the second time: the coder must still see the first rescale.
TEST(RoundTrip, TextWhoseLastUnitRescalesTheTagModelAgain) {
  const EngineRef tiny = tiny_engine({"hi"});
  const Engine& engine = *tiny;
  AdaptiveModel tags(std::vector<int>{8, 1, 1, 1});
  int units = 0;
  for (int rescales = 0; rescales < 2; ++units) {
    const int32_t before = tags.total();
    tags.update(2);  // every unit is a literal word
    if (tags.total() != before + 1) ++rescales;
  }
  std::string text;
  int tokens = 0;
  for (char a = 'a'; a <= 'z' && tokens < units; ++a)
    for (char b = '0'; b <= '9' && tokens < units; ++b)
      for (char c = 'a'; c <= 'z' && tokens < units; ++c)
        for (char d = 'a'; d <= 'z' && tokens < units; ++d, ++tokens) text += {a, b, c, d, ' '};
  const std::vector<CodedUnit> coded = coded_units(engine, text);
  ASSERT_EQ(coded.size(), static_cast<size_t>(units));
  ASSERT_EQ(coded.back(), CodedUnit{CodedUnit::LITERAL});
  EXPECT_EQ(decompress(engine, compress_adaptive_moe(engine, text)), text);
}

// ---------------------------------------------------------------------------
// The specified entry points and the engine's
// ---------------------------------------------------------------------------

TEST(EngineEntryPoints, AgreeWithTheSpecifiedSignatures) {
  const Engine& engine = embedded_engine();
  const VocabData& vd = embedded_vocab_data();
  std::mt19937 rng(11);
  const std::vector<std::string> texts = {
      "", " \n\t", "The cat sat on the mat. The cat sat.",
      "New York, NEW YORK, new york; iPhone \xC3\xA9t\xC3\xA9\n\n",
      random_text(rng, vd.vocab, 2000)};
  for (const std::string& text : texts) {
    const Bytes packed = compress_adaptive_moe(text, vd.vocab_to_idx, engine.router,
                                               vd.expert_count, vd.expert_size, false);
    EXPECT_EQ(packed, compress_adaptive_moe(engine, text)) << text.substr(0, 40);
    EXPECT_EQ(decompress_adaptive_moe(packed, vd.vocab, vd.vocab_to_idx, engine.router,
                                      vd.expert_count, vd.expert_size, false),
              text);
    EXPECT_EQ(decompress(engine, packed), text);
  }
  const Bytes damaged = brevix_test::StreamWriter().back_reference(1, 1).packed(1);
  EXPECT_THROW(decompress_adaptive_moe(damaged, vd.vocab, vd.vocab_to_idx, engine.router,
                                       vd.expert_count, vd.expert_size, false),
               std::invalid_argument);
  EXPECT_THROW(decompress(engine, damaged), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Damaged and hostile streams
// ---------------------------------------------------------------------------

// The leading whitespace a packed stream declares, or nothing when its
// header does not hold that many bytes.
std::optional<std::string> declared_leading_whitespace(const Bytes& packed) {
  size_t ptr = 0;
  decode_varint(packed, ptr);
  const uint64_t lead_len = decode_varint(packed, ptr);
  if (lead_len > packed.size() - ptr) return std::nullopt;
  return std::string(packed.begin() + static_cast<std::ptrdiff_t>(ptr),
                     packed.begin() + static_cast<std::ptrdiff_t>(ptr + lead_len));
}

TEST(Decompressor, DamagedStreamsDecodeOrFailWithTheDocumentedKinds) {
  const Engine& engine = embedded_engine();
  std::mt19937 rng(99);
  const Bytes good =
      compress_adaptive_moe(engine, "It was the best of times, it was the worst of times.");
  int decoded = 0;
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes packed = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) packed[rng() % packed.size()] = static_cast<uint8_t>(rng());
    if (trial % 3 == 0) packed.resize(rng() % packed.size());
    try {
      const std::string text = decompress(engine, packed);
      ++decoded;
      // Whatever the payload holds, the text starts with the header's
      // leading whitespace.
      const std::optional<std::string> lead = declared_leading_whitespace(packed);
      ASSERT_TRUE(lead.has_value()) << "trial " << trial;
      ASSERT_EQ(text.substr(0, lead->size()), *lead) << "trial " << trial;
    } catch (const std::invalid_argument&) {
      ++refused;
    } catch (const std::length_error&) {
      ++refused;
    } catch (const std::exception& e) {
      FAIL() << "trial " << trial << ": undocumented failure " << e.what();
    }
  }
  // Both outcomes occur, so both paths were exercised.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(refused, 100);
}

// Hostile streams: a few bytes that declare or build far more text than
// the caller allows, or tokens that hold nothing.
std::string decode_hostile(const std::string& packed, uint64_t max_size) {
  return decompress_adaptive_moe(embedded_engine(), packed, max_size);
}

std::string bytes_as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(HostileStreams, TokensOfNoBytesAreRefusedAtTheFirst) {
  namespace hostile = brevix_test::hostile;
  for (const uint32_t count : {2u, 1u << 26}) {
    try {
      decode_hostile(hostile::empty_tokens(count), UINT64_MAX);
      ADD_FAILURE() << count << " tokens of no bytes decoded";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "corrupt brevix stream: token of no bytes");
    }
  }
}

// The decoder runs the interrupt check every INTERRUPT_CHECK_TOKENS coded
// units or copied tokens, so counting the checks counts its work.
int g_work_checks = 0;
void count_work() { ++g_work_checks; }

TEST(HostileStreams, CopiesOfNoTokensAreRefusedAtTheFirst) {
  // A million copies that add nothing: once refused at the first, none of
  // them costs a unit of work.
  g_work_checks = 0;
  const codec_detail::ScopedInterruptCheck check(count_work);
  try {
    decode_hostile(brevix_test::hostile::copies_of_no_tokens(1000000), UINT64_MAX);
    ADD_FAILURE() << "copies of no tokens decoded";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "corrupt brevix stream: back-reference of no tokens");
  }
  EXPECT_EQ(g_work_checks, 0);
}

TEST(HostileStreams, TextBeyondTheLimitIsRefusedBeforeItIsBuilt) {
  namespace hostile = brevix_test::hostile;
  struct Case {
    const char* what;
    std::string packed;
    uint64_t max_size;
  };
  const Case cases[] = {
      // Refused from the header alone: every token holds a byte at least.
      {"a header declaring 2^28 tokens", hostile::huge_token_count(), 1u << 20},
      // The header's count fits, but its first token shows that the tokens
      // declared cannot: each of the rest holds a byte at least.
      {"one copy of 2^20 three-byte tokens",
       bytes_as_string(brevix_test::StreamWriter()
                           .literal_word("ab", " ")
                           .back_reference(1, (1 << 20) - 1)
                           .packed(1u << 20)),
       1u << 20},
      // 2^22 declared tokens of two bytes each: twice the limit, which
      // shows at the first token, before the copies double the text.
      {"copies doubling two-byte tokens", hostile::doubling_copies(1u << 22), 1u << 22},
      // Tokens that fit the limit by count, but not the bytes of the copy
      // that repeats them: refused before it copies.
      {"one copy of 2^20 eight-byte tokens",
       bytes_as_string(brevix_test::StreamWriter()
                           .literal_word("abcdefg", " ")
                           .back_reference(1, (1 << 20) - 1)
                           .packed(1u << 20)),
       1u << 22},
  };
  for (const Case& c : cases) {
    g_work_checks = 0;
    const codec_detail::ScopedInterruptCheck check(count_work);
    try {
      decode_hostile(c.packed, c.max_size);
      ADD_FAILURE() << c.what << " decoded";
    } catch (const codec_detail::SizeLimitExceeded& e) {
      EXPECT_EQ(std::string(e.what()), "brevix stream decodes to more than the limit of " +
                                           std::to_string(c.max_size) + " bytes")
          << c.what;
    }
    EXPECT_EQ(g_work_checks, 0) << c.what << ": tokens were decoded before the refusal";
  }
}

TEST(HostileStreams, CopiesOfManyShortTokensDecodeExactly) {
  namespace hostile = brevix_test::hostile;
  // Copies that overlap their source and reach back across the marks of
  // the compact token records, with literals of every record shape.
  EXPECT_EQ(decode_hostile(hostile::one_byte_tokens(1u << 20), 1u << 20),
            std::string(1u << 20, 'x'));
  const Engine& engine = embedded_engine();
  brevix_test::StreamWriter writer;
  const char* const words[] = {"a", "", "ab", "a", "", "abc", "a", "abcdefgh"};
  const char* const spacings[] = {"", " ", "", " ", "  ", "\n", "\t\t\t", ""};
  std::string expected;
  for (int k = 0; k < 8; ++k) {
    writer.literal_word(words[k], spacings[k]);
    expected += std::string(words[k]) + spacings[k];
  }
  writer.back_reference(8, 200);
  for (int k = 0; k < 200; ++k) expected += std::string(words[k % 8]) + spacings[k % 8];
  writer.back_reference(131, 70);
  const std::string so_far = expected;
  std::vector<std::string> tokens;
  for (int k = 0; k < 208; ++k) tokens.push_back(std::string(words[k % 8]) + spacings[k % 8]);
  for (int k = 0; k < 70; ++k) {
    tokens.push_back(tokens[tokens.size() - 131]);
    expected += tokens.back();
  }
  EXPECT_EQ(decompress(engine, writer.packed(278)), expected);
}

// ---------------------------------------------------------------------------
// Faulty payloads are detected and repaired
// ---------------------------------------------------------------------------

using brevix_test::fault_prone_text;

TEST(FaultRepair, FaultyPlainStreamIsRepaired) {
  const Engine& engine = embedded_engine();
  // The first seed whose plain encoding is faulty (found by searching seeds).
  constexpr uint32_t FAULTY_SEED = 239;
  const std::string text = fault_prone_text(FAULTY_SEED, 200000);

  CompressReport plain_report;
  const Bytes plain = codec_detail::compress_with_report(engine, text, plain_report,
                                                         codec_detail::DEFAULT_LEVEL, true);
  std::string plain_decoded;
  try {
    plain_decoded = decompress(engine, plain);
  } catch (const std::exception&) {
  }
  EXPECT_NE(plain_decoded, text) << "the plain stream was expected to be faulty";

  CompressReport report;
  const Bytes repaired = codec_detail::compress_with_report(engine, text, report);
  EXPECT_NE(report.initial_state, 1u);
  EXPECT_EQ(report.units, plain_report.units);
  EXPECT_LE(repaired.size(), plain.size() + 8);  // a larger start state costs a few bytes
  EXPECT_EQ(decompress(engine, repaired), text);
}

// Re-rolling start states succeeds with odds that fall exponentially with
// the payload's length; mending the fault where it occurs, by giving a copy
// a source at a distance of another bit length, keeps start state 1 and
// must still decode to the text.
TEST(FaultRepair, FaultIsMendedWhereItOccursWithoutReRolling) {
  const Engine& engine = embedded_engine();
  const std::string text = fault_prone_text(239, 200000);
  CompressReport rerolled_report, report;
  const Bytes rerolled = codec_detail::compress_with_report(engine, text, rerolled_report);
  const Bytes mended = codec_detail::compress_with_report(engine, text, report,
                                                          codec_detail::DEFAULT_LEVEL, false, 0);
  EXPECT_EQ(report.initial_state, 1u);
  EXPECT_EQ(report.payload_attempts, 2);  // checked as it stands, then mended
  EXPECT_GE(report.payload_repairs, 1);
  EXPECT_EQ(report.units.size(), rerolled_report.units.size());
  EXPECT_NE(mended, rerolled);
  // Another bit length of one distance changes the size by a few bytes.
  EXPECT_LE(mended.size(), rerolled.size() + 8);
  EXPECT_EQ(decompress(engine, mended), text);
}

TEST(FaultRepair, SoundPlainStreamIsKept) {
  const Engine& engine = embedded_engine();
  const std::string text = fault_prone_text(1, 20000);
  CompressReport plain_report, report;
  const Bytes plain = codec_detail::compress_with_report(engine, text, plain_report,
                                                         codec_detail::DEFAULT_LEVEL, true);
  const Bytes checked = codec_detail::compress_with_report(engine, text, report);
  EXPECT_EQ(report.initial_state, 1u);
  EXPECT_EQ(checked, plain);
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
  const Engine& engine = embedded_engine();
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
    const Bytes packed =
        compress_adaptive_moe(engine, brevix_test::read_file(corpus_dir() / g.name));
    EXPECT_EQ(packed.size(), g.size) << g.name;
    EXPECT_EQ(fnv1a(packed), g.hash) << g.name;
  }
}

TEST(GoldenStreams, GeneratedTexts) {
  const Engine& engine = embedded_engine();
  std::mt19937 rng(77);
  const std::string mixed = random_text(rng, embedded_vocab_data().vocab, 20000);
  const std::string repaired = fault_prone_text(239, 200000);
  const std::vector<std::pair<const std::string*, Golden>> goldens = {
      {&mixed, {"mixed", 56830, 0x3d2d0485989c6c60ull}},
      {&repaired, {"repaired", 218575, 0xfb887b736887736dull}},
  };
  for (const auto& [text, g] : goldens) {
    const Bytes packed = compress_adaptive_moe(engine, *text);
    EXPECT_EQ(packed.size(), g.size) << g.name;
    EXPECT_EQ(fnv1a(packed), g.hash) << g.name;
  }
}

}  // namespace
