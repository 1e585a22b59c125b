// Trained engines: word lists, routers and primers learned from samples,
// the primed codec, engine files and training statistics.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "asset_loader.h"
#include "brx.h"
#include "codec.h"
#include "codec_primer.h"
#include "engine.h"
#include "engine_file.h"
#include "engine_training.h"
#include "engines.h"
#include "f2_codec.h"
#include "hostile.h"
#include "texts.h"

using brevix::EngineRef;
using brevix::EngineTrainingOptions;

namespace {

// Log lines of a made-up service: few templates, many numbers and names
// outside the English vocabulary.
std::string log_lines(uint32_t seed, int lines) {
  // The seed and line count alone decide the text, so a test can call this again to get the
  // expected text back instead of keeping it. A shorter call gives the opening lines of a longer
  // one with the same seed.
  std::mt19937 rng(seed);
  static const char* const LEVELS[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const PATHS[] = {"/api/v2/orders", "/api/v2/customers", "/healthz",
                                      "/api/v2/orders/lookup", "/metrics"};
  static const char* const WORKERS[] = {"kestrel", "quokka", "wombat"};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    // The ranges keep each date and time field two digits wide without padding: 10 + rng() % 9
    // gives days 10 to 18, and "T0" plus one digit gives hours 00 to 09. The status is 503 only
    // when rng() % 7 is 0, about one line in seven. The request id is a whole 32-bit draw, so it
    // seldom repeats and gives a primer little to match.
    out += "2026-12-" + std::to_string(10 + rng() % 9) + "T0" + std::to_string(rng() % 10) + ":" +
           std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) + "Z " +
           LEVELS[rng() % 4] + " [" + WORKERS[rng() % 3] + "-" + std::to_string(rng() % 8) +
           "] handled GET " + PATHS[rng() % 5] + " status=" + (rng() % 7 ? "200" : "503") +
           " latency_ms=" + std::to_string(rng() % 900) + " reqid=" + std::to_string(rng()) + "\n";
  }
  return out;
}

std::vector<std::string> log_samples(uint32_t seed, int samples) {
  std::vector<std::string> out;
  // Sample s is twenty lines from seed + s, so neighbouring starting seeds share samples:
  // log_samples(1, 200) covers seeds 1 to 200. A test that wants text the engine was not trained
  // on must take its seed from outside that range.
  for (int s = 0; s < samples; ++s) out.push_back(log_lines(seed + static_cast<uint32_t>(s), 20));
  return out;
}

std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  // The views point into the strings of `texts` and own nothing, so the vector passed in must
  // outlive their use. Callers keep it in a named local for that reason.
  return {texts.begin(), texts.end()};
}

EngineRef trained_log_engine() {
  // A function-local static trains the engine once, on first use, and the tests that call this in
  // one process share it. Whatever an earlier test made the engine build lazily is still there, so
  // a test about a fresh engine has to make its own.
  static const EngineRef engine = [] {
    const std::vector<std::string> samples = log_samples(1, 200);
    EngineTrainingOptions options;
    // 16u << 10 is 16384.
    options.primer_size = 16u << 10;
    return brevix::train_engine(views(samples), options);
  }();
  return engine;
}

// Texts for a primed engine: whitespace alone, one letter, its own kind
// of text, text that repeats the primer's end and start (so copies reach
// into it and run across its last token), text it has never seen.
std::vector<std::string> texts_of_every_shape(const brevix::Engine& engine) {
  // The engine must have a primer, since it is dereferenced here, and the primer's text must hold
  // at least 300 bytes: with fewer, primer.size() - 300 would wrap round and substr would throw.
  // The cuts below go by byte count, so they may fall inside a word.
  const std::string primer(codec_detail::primer_text(*engine.primer));
  return {
      " \n\t ",
      "x",
      log_lines(999, 1),
      log_lines(1000, 30),
      primer.substr(primer.size() - 300),
      primer.substr(0, 500) + primer.substr(0, 500),
      "  leading whitespace then " + primer.substr(100, 200),
      brevix_test::fault_prone_text(7, 3000),
      "Plain English prose about the weather, which the log engine has never seen.",
  };
}

std::string round_trip(const brevix::Engine& engine, std::string_view text, int level) {
  // The bytes stay in this local while the decoder reads them through a view. The same engine
  // serves both directions, so a mismatch points at the codec and not at differing assets.
  const std::vector<uint8_t> packed = compress_adaptive_moe(engine, text, level);
  return decompress_adaptive_moe(
      engine, std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
}

}  // namespace

TEST(PrimedCodec, RoundTripsTextsOfEveryShapeAtEveryLevel) {
  const EngineRef engine = trained_log_engine();
  // This has to stop the test, not just record a failure, because building the texts dereferences
  // the primer.
  ASSERT_NE(engine->primer, nullptr);
  std::vector<std::string> texts = texts_of_every_shape(*engine);
  // The empty text is added here and not in the shared list, so the format 2 test that uses the
  // list does not cover it.
  texts.push_back("");
  for (int level = brevix::MIN_LEVEL; level <= brevix::MAX_LEVEL; ++level)
    for (const std::string& text : texts)
      EXPECT_EQ(round_trip(*engine, text, level), text) << "level " << level << ": " << text;
}

TEST(PrimedCodec, InDomainMessagesPackSmallerThanWithTheDefaultEngine) {
  const EngineRef trained = trained_log_engine();
  const EngineRef plain = brevix::default_engine();
  size_t trained_total = 0, plain_total = 0;
  // Seeds 5000 to 5049 lie outside the training seeds 1 to 200, so the gain measured is on new
  // messages of the same kind and not on text the engine has already seen.
  for (uint32_t seed = 5000; seed < 5050; ++seed) {
    const std::string message = log_lines(seed, 2);
    trained_total += compress_adaptive_moe(*trained, message).size();
    plain_total += compress_adaptive_moe(*plain, message).size();
  }
  // Doubling the trained total demands less than half the size: 2000 bytes against 4001 passes,
  // 2000 against 4000 fails. Summing over fifty messages keeps one odd message from deciding the
  // result.
  EXPECT_LT(trained_total * 2, plain_total);
}

TEST(PrimedCodec, DecodingBuildsNothingOfTheCompressorsIndex) {
  const EngineRef trained = trained_log_engine();
  const std::string message = log_lines(5, 2);
  const std::vector<uint8_t> packed = compress_adaptive_moe(*trained, message);
  // Built afresh from the same assets, so that no compression has used its
  // primer yet.
  const EngineRef loaded =
      brevix::make_engine(trained->vocab, trained->router, trained->primer_stream);
  // The order of these four checks matters. Decoding comes first and must leave the index null;
  // only then does a compression run, which must build it. Compressing earlier would make the null
  // check fail.
  EXPECT_EQ(decompress_adaptive_moe(*loaded, brevix_test::as_chars(packed)), message);
  EXPECT_EQ(loaded->primer->index, nullptr);
  // An index built on demand must lead to the same bytes as the one in the shared engine, which
  // has already been used for compression.
  EXPECT_EQ(compress_adaptive_moe(*loaded, message), packed);
  EXPECT_NE(loaded->primer->index, nullptr);
}

TEST(PrimedCodec, StreamsOfOnePrimerDoNotDecodeAsAnotherEnginesText) {
  const EngineRef trained = trained_log_engine();
  const std::string message = log_lines(77, 3);
  const std::vector<uint8_t> packed = compress_adaptive_moe(*trained, message);
  const std::string_view bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
  std::string decoded;
  // Two outcomes pass: an exception of any standard kind, or a decoded text that differs. The
  // default codec is held only to not returning the original message, unlike the format 2 test
  // further down, which demands a particular error.
  try {
    decoded = decompress_adaptive_moe(*brevix::default_engine(), bytes);
  } catch (const std::exception&) {
    return;  // refused: as good as a different text
  }
  EXPECT_NE(decoded, message);
}

std::vector<uint8_t> compress_f2(const brevix::Engine& engine, std::string_view text,
                                 int level = 8) {
  // Names format 2 explicitly, so these tests do not depend on which format compress_adaptive_moe
  // picks by itself.
  return brevix::compress_frame(engine, text, {brevix::FORMAT_2, level});
}

TEST(PrimedFormat2, RoundTripsTextsOfEveryShapeTaggedAsPrimed) {
  const EngineRef engine = trained_log_engine();
  const std::vector<std::string> texts = texts_of_every_shape(*engine);
  for (int level : {1, 8, 9}) {
    for (const std::string& text : texts) {
      const std::vector<uint8_t> packed = compress_f2(*engine, text, level);
      // Stops before packed[0] is read from a stream that might be empty.
      ASSERT_GE(packed.size(), 2u);
      // A primed format 2 stream opens with 0x83, and one that starts from empty models opens with
      // 0x82, as a later test asserts. stream_format must still report the primed one as format 2.
      EXPECT_EQ(packed[0], 0x83) << text;
      EXPECT_EQ(codec_detail::stream_format(brevix_test::as_chars(packed)), brevix::FORMAT_2);
      EXPECT_EQ(decompress_adaptive_moe(*engine, brevix_test::as_chars(packed)), text)
          << "level " << level << ": " << text;
    }
  }
}

// What priming is for: short messages of the engine's domain.
TEST(PrimedFormat2, InDomainMessagesPackSmallerThanFromEmptyModels) {
  const EngineRef trained = trained_log_engine();
  // f2::compress is given the trained engine's word list but not its primer. Both totals therefore
  // rest on the same vocabulary, and the difference between them comes from priming.
  const f2::VocabView vocab = codec_detail::f2_vocab(trained->vocab);
  size_t primed_total = 0, empty_total = 0;
  for (uint32_t seed = 5000; seed < 5050; ++seed) {
    const std::string message = log_lines(seed, 2);
    primed_total += compress_f2(*trained, message).size();
    empty_total += f2::compress(vocab, message, 8).size();
  }
  EXPECT_LT(primed_total * 2, empty_total);
}

// Streams of one engine and then another, and the same message again: each
// stream starts from the engine's models as its primer left them, whatever
// other streams did before, and an engine built afresh from the same assets
// writes the same bytes.
TEST(PrimedFormat2, EveryStreamStartsFromTheSameSharedModels) {
  const EngineRef trained = trained_log_engine();
  const std::string message = log_lines(31, 3);
  const std::vector<uint8_t> first = compress_f2(*trained, message);
  // Five longer streams, each with words the log templates lack, are written and read between the
  // two compressions of the message. If coding changed the shared models in place, the second
  // result would differ from the first.
  for (uint32_t seed = 40; seed < 45; ++seed) {
    const std::vector<uint8_t> other = compress_f2(*trained, log_lines(seed, 50) + "zzz qqq\n");
    EXPECT_EQ(decompress_adaptive_moe(*trained, brevix_test::as_chars(other)),
              log_lines(seed, 50) + "zzz qqq\n");
  }
  EXPECT_EQ(compress_f2(*trained, message), first);
  const EngineRef loaded =
      brevix::make_engine(trained->vocab, trained->router, trained->primer_stream);
  // The fresh engine decodes before it compresses, so the next check also shows that decoding
  // leaves the starting models as they were.
  EXPECT_EQ(decompress_adaptive_moe(*loaded, brevix_test::as_chars(first)), message);
  EXPECT_EQ(compress_f2(*loaded, message), first);
}

// A passage of the primer is one copy from it: a few bytes, however long,
// and a copy may start in the primer and run on into the text's own tokens.
TEST(PrimedFormat2, CopiesReachIntoThePrimersTokens) {
  const EngineRef engine = trained_log_engine();
  const std::string primer(codec_detail::primer_text(*engine->primer));
  // Moves from the middle of the primer to the start of the next line: a newline found at offset
  // 8050 gives 8051. The passage then begins on a line boundary, and the next two lines trim it to
  // end on one.
  const size_t line = primer.find('\n', primer.size() / 2) + 1;
  const std::string passage = primer.substr(line, 3000);
  const std::string passage_cut = passage.substr(0, passage.rfind('\n') + 1);
  // The primer's last lines twice: one copy from the primer runs on into
  // the text's first half.
  const std::string tail = primer.substr(primer.rfind('\n', primer.size() - 300) + 1);
  for (const std::string& text : {passage_cut, passage_cut + passage_cut, tail + tail}) {
    const std::vector<uint8_t> packed = compress_f2(*engine, text);
    EXPECT_EQ(decompress_adaptive_moe(*engine, brevix_test::as_chars(packed)), text);
    // The bound is the same for a passage of up to 3000 bytes and for that passage doubled, so
    // only long copies can meet it; coding the words one by one would not.
    EXPECT_LT(packed.size(), 40u) << text.size() << " bytes of text";
  }
}

TEST(PrimedFormat2, AnEngineWithoutThePrimerRefusesAPrimedStreamAsTheWrongEngine) {
  const std::vector<uint8_t> packed = compress_f2(*trained_log_engine(), log_lines(8, 2));
  try {
    decompress_adaptive_moe(*brevix::default_engine(), brevix_test::as_chars(packed));
    // Only StreamError is caught. Any other exception leaves the test body and is reported as a
    // failure, so a refusal of the wrong type does not pass.
    FAIL() << "a primed stream decoded without its primer";
  } catch (const brevix::StreamError& e) {
    EXPECT_EQ(e.error_kind(), brevix::ErrorKind::wrong_engine) << e.what();
  }
}

// Format-2 streams a primed engine wrote before streams were primed start
// from empty models; a primed engine still reads them so.
TEST(PrimedFormat2, StreamsFromEmptyModelsStillDecodeWithAPrimedEngine) {
  const EngineRef trained = trained_log_engine();
  const std::string message = log_lines(12, 4);
  const std::vector<uint8_t> packed =
      f2::compress(codec_detail::f2_vocab(trained->vocab), message, 8);
  // Makes sure the stream really is the unprimed kind. With 0x83 here, the decode below would say
  // nothing about streams that start from empty models.
  ASSERT_EQ(packed[0], 0x82);
  EXPECT_EQ(decompress_adaptive_moe(*trained, brevix_test::as_chars(packed)), message);
}

TEST(TrainedEngine, TrainingTwiceGivesTheSameFileBytes) {
  const std::vector<std::string> samples = log_samples(3, 50);
  EngineTrainingOptions options;
  options.primer_size = 8u << 10;
  const EngineRef a = brevix::train_engine(views(samples), options);
  const EngineRef b = brevix::train_engine(views(samples), options);
  // Comparing whole files catches any choice in training that varies from run to run, even one
  // that would hardly change how well the engine packs.
  EXPECT_EQ(brevix::engine_file_bytes(*a), brevix::engine_file_bytes(*b));
}

TEST(TrainedEngine, MergedStatisticsOfPartsGiveTheEngineOfTheWhole) {
  const std::vector<std::string> samples = log_samples(11, 60);
  EngineTrainingOptions options;
  options.primer_size = 8u << 10;
  brevix::SampleStats whole, first, second;
  for (const std::string& s : samples) whole.add(s);
  // Every third sample goes to `first`, so of 60 it gets 20 and `second` gets 40. The conditional
  // yields the object itself, not a copy, so add() changes the chosen statistics.
  for (size_t i = 0; i < samples.size(); ++i) (i % 3 == 0 ? first : second).add(samples[i]);
  // Merged in the other order, and through the byte form.
  brevix::SampleStats merged = brevix::SampleStats::deserialize(second.serialize());
  merged.merge(first);
  // The samples reached the two sides in different orders, so equal bytes require a serialized
  // form that does not depend on the order of adding or merging. The engine comparison after it
  // then covers the build step.
  EXPECT_EQ(merged.serialize(), whole.serialize());
  EXPECT_EQ(brevix::engine_file_bytes(*brevix::build_trained_engine(merged, options)),
            brevix::engine_file_bytes(*brevix::build_trained_engine(whole, options)));
}

TEST(TrainedEngine, HostileSamplesGiveAnErrorOrASoundEngine) {
  std::mt19937 rng(42);
  std::string random_bytes(200000, '\0');
  for (char& c : random_bytes) c = static_cast<char>(rng());
  std::string invalid_utf8;
  // Three kinds of broken UTF-8: a lead byte followed by a space, two bytes that UTF-8 does not
  // use at all, and a three-byte lead followed by a letter. A hex escape takes in every hex digit
  // after it, so the character following each one must not be 0-9 or a-f.
  for (int i = 0; i < 2000; ++i) invalid_utf8 += "caf\xC3 \xFF\xFE na\xEFve\n";
  const std::vector<std::vector<std::string>> sound_cases = {
      {random_bytes},
      {std::string(100000, 'a')},
      {[] {
        std::string s;
        // Makes 120000 bytes of a single repeated word, next to a case that is one unbroken run of
        // 100000 letters.
        for (int i = 0; i < 20000; ++i) s += "again ";
        return s;
      }()},
      {invalid_utf8},
  };
  EngineTrainingOptions options;
  options.primer_size = 16u << 10;
  for (const auto& samples : sound_cases) {
    const EngineRef engine = brevix::train_engine(views(samples), options);
    for (const std::string& sample : samples) {
      // Training sees the whole sample, but only its first 5000 bytes make the round trip, once at
      // the default level and once at the highest.
      const std::string text = sample.substr(0, 5000);
      EXPECT_EQ(round_trip(*engine, text, brevix::DEFAULT_LEVEL), text);
      EXPECT_EQ(round_trip(*engine, text, brevix::MAX_LEVEL), text);
    }
  }
  // No samples at all, one empty sample, and samples of nothing but whitespace: none of them
  // offers a word to learn from, and each must be refused with an exception, not answered with an
  // empty engine.
  const std::vector<std::vector<std::string>> refused = {{}, {""}, {"", " \n\t"}};
  for (const auto& samples : refused)
    EXPECT_THROW(brevix::train_engine(views(samples), options), std::invalid_argument);
}

TEST(TrainedEngine, OptionsOutOfRangeAreRefused) {
  const std::vector<std::string> samples = log_samples(3, 5);
  EngineTrainingOptions no_words;
  // Each options object breaks one limit and leaves the rest at their defaults, so a refusal can
  // only come from that limit. The primer size is one past the largest allowed.
  no_words.max_words = 0;
  EngineTrainingOptions huge_primer;
  huge_primer.primer_size = brevix::MAX_PRIMER_SIZE + 1;
  for (const EngineTrainingOptions& options : {no_words, huge_primer})
    EXPECT_THROW(brevix::train_engine(views(samples), options), std::invalid_argument);
}

TEST(TrainedEngine, AnEngineWithoutPrimerKeepsTheFingerprintOfItsAssets) {
  const std::vector<std::string> samples = log_samples(3, 20);
  EngineTrainingOptions options;
  options.primer_size = 0;
  const EngineRef engine = brevix::train_engine(views(samples), options);
  // A primer size of 0 is a valid request for no primer, unlike a word limit of 0. The engine then
  // has a null primer, which code using it must check for, and its fingerprint is that of the
  // vocabulary and router alone.
  EXPECT_EQ(engine->primer, nullptr);
  EXPECT_EQ(engine->fingerprint, brevix::asset_fingerprint(engine->vocab, engine->router));
}

TEST(EngineFile, RoundTripsAnEngineWithItsPrimer) {
  const EngineRef engine = trained_log_engine();
  const std::string bytes = brevix::engine_file_bytes(*engine);
  // The engine is read from the bytes in memory; the name is passed along with them, and the next
  // test shows it reported as the path in errors.
  const EngineRef loaded = brevix::engine_from_file_bytes(bytes, "logs.brxe");
  EXPECT_EQ(loaded->fingerprint, engine->fingerprint);
  const std::string message = log_lines(31, 3);
  // Equal output shows that the loaded engine really works like the saved one, which equal
  // fingerprints alone would not.
  EXPECT_EQ(compress_adaptive_moe(*loaded, message), compress_adaptive_moe(*engine, message));
}

TEST(EngineFile, DamagedTruncatedAndNewerFilesAreRefusedWithTheirCause) {
  const std::string good = brevix::engine_file_bytes(*trained_log_engine());
  // Returns a changed copy and leaves `good` as it was, so each case carries a single damaged
  // byte.
  auto with_byte = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Byte 4 holds the format version and byte 5 the flags. The checksum case flips one bit in the
  // middle of the file with XOR, which changes the byte whatever it held; writing a fixed value
  // might leave it the same.
  const struct {
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"", "not a brevix engine file"},
      {"plain text", "not a brevix engine file"},
      {good.substr(0, 20), "truncated"},
      {good.substr(0, good.size() - 1), "truncated"},
      {good + "x", "trailing bytes"},
      {with_byte(4, 3), "uses format version 3, but this brevix reads only versions 1 to 2"},
      {with_byte(4, 0), "version 0"},
      {with_byte(5, 1), "unknown flags"},
      {with_byte(good.size() / 2, static_cast<char>(good[good.size() / 2] ^ 0x20)),
       "checksum mismatch"},
  };
  for (const auto& c : cases) {
    try {
      brevix::engine_from_file_bytes(c.bytes, "x.brxe");
      // ADD_FAILURE records the failure and carries on, so one wrongly accepted file does not hide
      // the results of the cases after it.
      ADD_FAILURE() << "accepted: " << c.cause;
    } catch (const brevix::AssetError& e) {
      EXPECT_EQ(e.asset(), brevix::Asset::engine_file) << e.what();
      EXPECT_EQ(e.path(), "x.brxe");
      // The message must state both the cause and the path, since the error type is the same for
      // every case and cannot tell them apart.
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("x.brxe"), std::string::npos) << e.what();
    }
  }
}

TEST(EngineFile, APrimerThatDoesNotDecodeIsRefused) {
  const EngineRef engine = trained_log_engine();
  std::string assets = brevix::asset_bytes(*engine);
  // The primer stream closes the assets; in its place, a stream whose
  // header declares far more text than a primer may hold.
  const size_t primer_size = engine->primer_stream.size();
  // Overwriting in place keeps the length of the assets, so the damage lies in the primer's
  // content and not in a size that no longer fits.
  std::fill(assets.end() - static_cast<std::ptrdiff_t>(primer_size), assets.end(), '\xFF');
  // Bare asset bytes are loaded here instead of an engine file, whose checksum could report the
  // change before the primer is decoded.
  EXPECT_THROW(brevix::engine_from_asset_bytes(assets), std::invalid_argument);
}

TEST(EngineFile, APrimerOfCopiesOfNoTokensIsRefusedAtTheFirst) {
  // Refused while the primer is decoded, before the engine exists, whether
  // it comes from an engine file or from a .brx file's embedded assets.
  namespace hostile = brevix_test::hostile;
  // Both routes below get this same primer and must fail with the same cause. The message is what
  // is checked, because a refusal for another reason, such as a bad wrapper, would also throw.
  const std::string primer = hostile::copies_of_no_tokens(1000000);
  const brevix::Engine& base = *brevix::default_engine();
  const std::string cause = "back-reference of no tokens";
  try {
    brevix::engine_from_file_bytes(hostile::engine_file_with_primer(base, primer), "x.brxe");
    ADD_FAILURE() << "an engine file with that primer loaded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
  }
  try {
    brevix::decompress_container(hostile::brx_with_primer(base, primer), brevix::default_engine(),
                                 1);
    ADD_FAILURE() << "a .brx file embedding that primer was read";
  } catch (const brevix::FormatError& e) {
    // The container reader must raise its own FormatError and still carry the primer's cause in
    // the message, while the engine file route above accepts any standard exception.
    EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
  }
}

TEST(PrimedContainer, BrxFilesWithTheEngineEmbeddedDecodeAnywhere) {
  const EngineRef engine = trained_log_engine();
  const std::string text = log_lines(8, 400);
  brevix::WriteOptions options;
  options.embed_assets = true;
  const std::string file = brevix::compress_container(text, engine, options);
  // The reader is handed the default engine, which lacks this primer, so the text can come back
  // only through the engine embedded in the file.
  EXPECT_EQ(brevix::decompress_container(file, brevix::default_engine(), 1), text);
  options.embed_assets = false;
  const std::string plain = brevix::compress_container(text, engine, options);
  EXPECT_EQ(brevix::decompress_container(plain, engine, 2), text);
  // Without embedded assets the file needs the engine that wrote it: the line above succeeds with
  // that engine, and the default one must be refused and not return some other text.
  EXPECT_THROW(brevix::decompress_container(plain, brevix::default_engine(), 1),
               brevix::FormatError);
}
