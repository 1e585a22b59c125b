// Format 2: round trips of every shape of text, streams that name their
// format, damaged or hostile streams refused within the work their
// declared text allows, and primed models that code as a continuation of
// their primer.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engines.h"
#include "f2_primed.h"
#include "f2_tokenizer.h"
#include "files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using brevix_test::Engine;

const Engine& engine() { return brevix_test::embedded_engine(); }

Bytes compress2(std::string_view text, int level = 8) {
  return codec_detail::compress_stream_f2(engine().setup(), text, level);
}

std::string decompress2(const Bytes& packed, uint64_t max_size = UINT64_MAX) {
  return codec_detail::decompress_stream(
      engine().setup(),
      std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()), max_size);
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string s;
  for (size_t k = 0; k < times; ++k) s += piece;
  return s;
}

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> shapes() {
  return {
      {"empty", ""},
      {"whitespace only", " \n\t \r\n"},
      {"one letter", "a"},
      {"leading and trailing whitespace", "\n\n  Hello, World!  \n"},
      {"every casing", "the The THE tHe iPhone McDonald I A a. Next! ok? Fine.\n\nNew paragraph"},
      {"Latin-1 and Cyrillic casing", "Ärger über ÖL öl Привет МИР мир Ёлка ёлка ЁЛКА"},
      {"other spacings", "a\tb\t\tc\r\nd  e\n\n\nf \n g\v\fh"},
      {"spacing longer than 64 KiB", "gap" + std::string(70000, ' ') + "after"},
      {"word longer than a spelled word", std::string(70000, 'q') + " tail"},
      {"symbol runs", "a+b==c; x->y // ((z)) {}[] <<>> ..."},
      {"invalid UTF-8 and NUL bytes", std::string("\xff\xfe \xc3 \xe2\x82 x\0y z", 13)},
      {"repeated passages", repeated("It was the best of times, it was the worst of times.\n", 40)},
      {"one word repeated", repeated("x ", 20000)},
      {"numbers", "1 22 333 4444 55555 3.14159 2026-12-18 0x7F 1e-9"},
      {"random bytes", random_bytes(20000, 7)},
  };
}

TEST(Format2, EveryShapeOfTextRoundTripsAtEveryLevel) {
  for (const Shape& s : shapes()) {
    for (int level : {1, 3, 9}) {
      SCOPED_TRACE(std::string(s.name) + " at level " + std::to_string(level));
      const Bytes packed = compress2(s.text, level);
      EXPECT_EQ(packed.empty(), s.text.empty());
      EXPECT_TRUE(decompress2(packed) == s.text);
    }
  }
}

TEST(Format2, StreamsNameTheirFormatAndOneReaderReadsBoth) {
  const std::string text = "Format two names itself; format one does not.";
  const Bytes two = compress2(text);
  const Bytes one = compress_adaptive_moe(engine(), text);
  ASSERT_GE(two.size(), 2u);
  EXPECT_EQ(two[0], 0x82);
  EXPECT_EQ(two[1], 0x00);
  const auto view = [](const Bytes& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  EXPECT_EQ(codec_detail::stream_format(view(two)), 2);
  EXPECT_EQ(codec_detail::stream_format(view(one)), 1);
  EXPECT_EQ(decompress2(two), text);
  EXPECT_EQ(decompress2(one), text);
}

// Format 2 beats format 1's strongest level on every text of the corpus:
// the point of it.
TEST(Format2, CorpusTextsRoundTripSmallerThanFormat1) {
  const std::filesystem::path dir = BREVIX_CORPUS_DIR;
  if (!std::filesystem::exists(dir / "alice29.txt")) GTEST_SKIP() << "no corpus at " << dir;
  for (const char* name : {"alice29.txt", "paper1", "fields.c", "cp.html", "xargs.1"}) {
    SCOPED_TRACE(name);
    const std::string text = brevix_test::read_file(dir / name);
    const Bytes packed = compress2(text);
    EXPECT_TRUE(decompress2(packed) == text);
    EXPECT_LT(packed.size(), compress_adaptive_moe(engine(), text, 9).size());
  }
}

TEST(Format2, DeclaredTextBeyondTheLimitIsRefusedBeforeDecoding) {
  const Bytes packed = compress2(repeated("many words here ", 1000));
  EXPECT_THROW(decompress2(packed, 15999), codec_detail::SizeLimitExceeded);
  EXPECT_EQ(decompress2(packed, 16000).size(), 16000u);
}

// A raw stream carries no checksum (the container adds one), but one cut
// short is refused as such nearly always, and a cut or damaged stream
// decodes to no more than it declares or is refused: never a crash.
TEST(Format2, CutOrDamagedStreamsAreRefusedOrStayWithinTheirText) {
  const std::string text =
      repeated("Some words, some other words; and a few new ones: Zyzzyva!\n", 30) +
      random_bytes(300, 3);
  const Bytes packed = compress2(text);
  size_t refused = 0;
  for (size_t cut = 3; cut < packed.size(); ++cut) {
    const Bytes head(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
    try {
      EXPECT_LE(decompress2(head).size(), text.size());
    } catch (const std::invalid_argument&) {
      ++refused;
    }
  }
  EXPECT_GE(refused * 10, (packed.size() - 3) * 9);
  std::mt19937 rng(11);
  for (int k = 0; k < 300; ++k) {
    Bytes damaged = packed;
    damaged[4 + rng() % (damaged.size() - 4)] ^= static_cast<uint8_t>(1u << (rng() % 8));
    try {
      EXPECT_LE(decompress2(damaged).size(), text.size());
    } catch (const std::invalid_argument&) {
    } catch (const std::length_error&) {
    }
  }
}

// Writes down every decision a token coder makes, with its probability or
// its frequencies, and codes nothing.
struct RecordingCoder {
  static constexpr bool DECODING = false;
  std::vector<uint64_t> log;
  bool on = true;
  void put(uint32_t cum, uint32_t freq, uint32_t total) {
    if (on) log.push_back(uint64_t{cum} << 40 | uint64_t{freq} << 20 | total);
  }
  int bit(int b, uint32_t p1) {
    if (on) log.push_back(uint64_t{1} << 62 | uint64_t(b) << 32 | p1);
    return b;
  }
  uint32_t raw(uint32_t v, int n) {
    if (on) log.push_back(uint64_t{2} << 62 | uint64_t{v} << 8 | static_cast<uint32_t>(n));
    return v;
  }
};

void code_tokens(f2::TokenCoder<RecordingCoder>& coder, RecordingCoder& c, std::string_view text) {
  size_t lead = 0;
  std::string unused;
  for (const f2::Token& t : f2::tokenize(text, lead))
    coder.code_token(c, text.substr(t.start, t.word_len),
                     text.substr(t.start + t.word_len, t.spacing_len), unused, UINT64_MAX);
}

// A primed stream's models are shared and only read; what it changes it
// copies piece by piece. Its decisions must be exactly those of models that
// coded the primer and went on with the text: a piece read from the shared
// models where the stream had changed it, or changed in the shared models,
// shows as a different probability. The text spells new words, repeats
// contexts the primer made, brings new spacings and, long enough, halves
// the order-0 counts and grows every table.
TEST(PrimedModels, CodeATextExactlyAsModelsThatWentOnFromThePrimer) {
  const f2::VocabView vocab = codec_detail::f2_vocab(engine().vocab);
  std::string primer;
  for (int k = 0; k < 300; ++k)
    primer += "The quick brown fox " + std::to_string(k * 7919 % 1000) +
              " jumps over the lazy dog.\n\tIndented: zyxqu" + std::to_string(k % 13) + " Ärger\n";
  const std::unique_ptr<const f2::PrimedStart> start = f2::build_primed_start(vocab, primer);
  const f2::TokenState& shared = *start->models;

  std::string text;
  for (int k = 0; k < 16000; ++k)
    text +=
        (k % 3 ? "the lazy dog " : "Novel wordz") + std::to_string(k) + (k % 5 ? " " : " \r\n  ");
  for (const std::string& sample : {std::string("The quick brown fox jumps."), text}) {
    RecordingCoder over;
    f2::TokenCoder<RecordingCoder> primed(vocab, shared);
    code_tokens(primed, over, sample);

    RecordingCoder went_on;
    f2::TokenCoder<RecordingCoder> alone(vocab, uint64_t{1} << 19);
    went_on.on = false;
    code_tokens(alone, went_on, primer);
    went_on.on = true;
    code_tokens(alone, went_on, sample);

    ASSERT_EQ(over.log.size(), went_on.log.size()) << sample.substr(0, 40);
    EXPECT_TRUE(over.log == went_on.log) << sample.substr(0, 40);
  }
  // The shared models are as the primer left them: coding the short text
  // over them again makes the same decisions.
  RecordingCoder first, again;
  f2::TokenCoder<RecordingCoder> a(vocab, shared), b(vocab, shared);
  code_tokens(a, first, "The quick brown fox jumps.");
  code_tokens(b, again, "The quick brown fox jumps.");
  EXPECT_TRUE(first.log == again.log);
}

}  // namespace
