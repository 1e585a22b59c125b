// The .brx container: round trips, identical bytes for any thread count or
// write pattern, and a clear error for every kind of damage.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "asset_loader.h"
#include "brx.h"
#include "engine.h"
#include "hostile.h"
#include "parallel.h"
#include "tokenizer.h"

using namespace brevix;

namespace {

std::string english(size_t bytes, uint32_t seed) {
  static const char* const WORDS[] = {"the",   "Quick", "brown", "fox",  "jumps", "over",
                                      "lazy",  "dog",   "and",   "then", "RUNS",  "away,",
                                      "while", "Alice", "reads", "a",    "book.", "zqxw"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    out += WORDS[rng() % std::size(WORDS)];
    out += rng() % 11 == 0 ? "\n" : " ";
  }
  out.resize(bytes);
  return out;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

WriteOptions small_frames(int threads, bool embed = false) {
  WriteOptions o;
  o.threads = threads;
  o.frame_size = 4096;
  o.embed_assets = embed;
  return o;
}

// An engine whose router differs from the default in one cell.
EngineRef other_engine() {
  const EngineRef d = default_engine();
  VocabData vocab = d->vocab.to_vocab_data();
  TransitionMatrix router = d->router;
  router[0][0] += 1;
  return make_engine(std::move(vocab), std::move(router));
}

std::string expect_format_error(const std::string& data, EngineRef engine = default_engine()) {
  try {
    decompress_container(data, std::move(engine), 2);
  } catch (const FormatError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no FormatError";
  return {};
}

}  // namespace

TEST(Container, RoundTripsTextsOfEveryShapeWithIdenticalBytesForAnyThreadCount) {
  const std::string texts[] = {"",
                               "x",
                               "   leading and trailing   ",
                               english(10000, 1),
                               english(50000, 2),
                               random_bytes(20000, 3),
                               std::string(30000, '\n') + "tail"};
  for (const std::string& text : texts) {
    const std::string one = compress_container(text, default_engine(), small_frames(1));
    const std::string two = compress_container(text, default_engine(), small_frames(2));
    const std::string four = compress_container(text, default_engine(), small_frames(4));
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, four);
    EXPECT_EQ(decompress_container(one, default_engine(), 1), text);
    EXPECT_EQ(decompress_container(one, default_engine(), 3), text);
  }
}

TEST(Container, WritingInPiecesGivesTheSameBytesAsOneShot) {
  const std::string text = english(40000, 4);
  const std::string whole = compress_container(text, default_engine(), small_frames(2));
  for (size_t piece : {1u, 7u, 4096u, 4097u, 9000u}) {
    Writer writer(default_engine(), small_frames(2));
    std::string out;
    for (size_t at = 0; at < text.size(); at += piece)
      writer.write(std::string_view(text).substr(at, piece), out);
    writer.finish(out);
    EXPECT_EQ(out, whole) << piece;
  }
}

TEST(Container, ReadingInPiecesGivesTheText) {
  const std::string text = english(30000, 5);
  const std::string data = compress_container(text, default_engine(), small_frames(2));
  for (size_t piece : {1u, 13u, 5000u}) {
    Reader reader(default_engine(), ReadOptions{2, true});
    std::string out;
    for (size_t at = 0; at < data.size(); at += piece) {
      reader.feed(std::string_view(data).substr(at, piece));
      while (reader.step(out)) {
      }
    }
    reader.finish(out);
    EXPECT_EQ(out, text) << piece;
    EXPECT_TRUE(reader.at_member_boundary());
  }
}

TEST(Container, FramesAreCutAfterWhitespaceAndListed) {
  const std::string text = english(20000, 6);
  const std::string data = compress_container(text, default_engine(), small_frames(1));
  Reader reader(default_engine(), ReadOptions{1, false});
  std::string out;
  reader.feed(data);
  reader.finish(out);
  ASSERT_EQ(reader.members().size(), 1u);
  const MemberInfo& m = reader.members()[0];
  EXPECT_EQ(m.fingerprint, default_engine()->fingerprint);
  EXPECT_EQ(m.content_size, text.size());
  EXPECT_EQ(m.container_size, data.size());
  ASSERT_GE(m.frames.size(), 5u);
  size_t at = 0;
  for (const FrameInfo& f : m.frames) {
    EXPECT_LE(f.original_size, 4096u);
    at += f.original_size;
    if (at < text.size()) {
      EXPECT_TRUE(text[at - 1] == ' ' || text[at - 1] == '\n') << at;
    }
  }
}

TEST(Container, ConcatenatedMembersDecodeToTheConcatenation) {
  const std::string a = english(5000, 7), b = english(9000, 8);
  const std::string data = compress_container(a, default_engine(), small_frames(1)) +
                           compress_container("", default_engine(), small_frames(1)) +
                           compress_container(b, default_engine(), small_frames(2));
  EXPECT_EQ(decompress_container(data, default_engine(), 2), a + b);
}

TEST(Container, IncompressibleFramesAreStoredAndNeverGrowMuch) {
  const std::string text = random_bytes(100000, 9);
  const std::string data = compress_container(text, default_engine(), small_frames(2));
  EXPECT_LT(data.size(), text.size() + text.size() / 100);
  EXPECT_EQ(decompress_container(data, default_engine(), 2), text);
}

TEST(Container, WrongEngineFailsNamingBothFingerprints) {
  const std::string data = compress_container(english(3000, 10), default_engine(), small_frames(1));
  const EngineRef other = other_engine();
  ASSERT_NE(other->fingerprint, default_engine()->fingerprint);
  const std::string msg = expect_format_error(data, other);
  EXPECT_NE(msg.find(format_fingerprint(default_engine()->fingerprint)), std::string::npos) << msg;
  EXPECT_NE(msg.find(format_fingerprint(other->fingerprint)), std::string::npos) << msg;
  EXPECT_NE(msg.find("--vocab"), std::string::npos) << msg;
}

TEST(Container, EmbeddedAssetsDecodeWithAnyEngine) {
  const EngineRef other = other_engine();
  const std::string text = english(12000, 11);
  const std::string data = compress_container(text, other, small_frames(2, true));
  EXPECT_EQ(decompress_container(data, default_engine(), 2), text);
  const std::string plain = compress_container(text, other, small_frames(2));
  EXPECT_GT(data.size(), plain.size());
}

TEST(Container, DamageIsReportedWithItsPlace) {
  const std::string text = english(20000, 12);
  const std::string data = compress_container(text, default_engine(), small_frames(1));
  struct Case {
    const char* name;
    std::string data;
    const char* expected;
  };
  // A newer version with its header check right, so the version is what fails.
  std::string newer = data;
  newer[4] = 2;
  const uint32_t check = XXH32(newer.data(), 18, 0);
  for (int k = 0; k < 4; ++k) newer[18 + k] = static_cast<char>(check >> (8 * k));
  std::string flipped_payload = data;
  flipped_payload[22 + 21 + 40] ^= 0x10;
  std::string flipped_header = data;
  flipped_header[23] ^= 0x01;
  const Case cases[] = {
      {"truncated in a frame", data.substr(0, data.size() / 2), "truncated"},
      {"truncated before the end record", data.substr(0, data.size() - 29),
       "without its end record"},
      {"truncated header", data.substr(0, 10), "header at offset 0 is cut short"},
      {"trailing garbage", data + "garbage", "trailing garbage"},
      {"not a container", "hello world", "not a .brx file"},
      {"damaged frame", flipped_payload, "damaged frame 1 at offset 22"},
      {"damaged frame header", flipped_header, "frame 1 at offset 22: its header fails its check"},
      {"newer version", newer, "uses format version 2, but this brevix reads only version 1"},
  };
  for (const Case& c : cases) {
    const std::string msg = expect_format_error(c.data);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.name << ": " << msg;
  }
}

namespace {
struct Interrupted {};
int g_checks = 0;
void count_and_stop() {
  ++g_checks;
  throw Interrupted{};
}
}  // namespace

TEST(InterruptCheck, LongCallsAnswerTheCallersCheckAndOthersDoNot) {
  const std::string text = english(2000000, 13);
  const EngineRef engine = default_engine();
  const std::vector<uint8_t> packed = compress_adaptive_moe(*engine, text);
  const std::string_view packed_view(reinterpret_cast<const char*>(packed.data()), packed.size());
  {
    const codec_detail::ScopedInterruptCheck check(count_and_stop);
    for (int level : {DEFAULT_LEVEL, MAX_LEVEL}) {
      g_checks = 0;
      EXPECT_THROW(compress_adaptive_moe(*engine, text, level), Interrupted) << level;
      EXPECT_EQ(g_checks, 1);
    }
    EXPECT_THROW(decompress_adaptive_moe(*engine, packed_view), Interrupted);
  }
  // Once the scope has ended, nothing checks.
  g_checks = 0;
  EXPECT_EQ(decompress_adaptive_moe(*engine, packed_view), text);
  EXPECT_EQ(g_checks, 0);
}

TEST(InterruptCheck, OneLongBackReferenceAnswersTheCheckWhileItCopies) {
  // One coded unit that copies 2^22 tokens: the check must come from the
  // copying, not from the units.
  const std::string packed = brevix_test::hostile::one_byte_tokens(1u << 22);
  const EngineRef engine = default_engine();
  g_checks = 0;
  {
    const codec_detail::ScopedInterruptCheck check(count_and_stop);
    EXPECT_THROW(decompress_adaptive_moe(*engine, packed), Interrupted);
  }
  EXPECT_EQ(g_checks, 1);
}

// ---------------------------------------------------------------------------
// Hostile containers cost a bounded amount and say what is wrong
// ---------------------------------------------------------------------------

namespace hostile = brevix_test::hostile;

TEST(HostileContainers, CommittedFixturesAreWhatTheGeneratorWrites) {
  const std::filesystem::path dir =
      std::filesystem::path(BREVIX_GOLDEN_DIR) / ".." / "fixtures" / "hostile";
  for (const hostile::Fixture& f : hostile::fixtures(default_engine()->fingerprint)) {
    std::ifstream in(dir / f.name, std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(committed, f.bytes) << f.name << ": run make_hostile tests/fixtures/hostile";
  }
}

TEST(HostileContainers, EachIsRefusedNamingItsCause) {
  const uint64_t fp = default_engine()->fingerprint;
  struct Case {
    const char* name;
    std::string data;
    const char* expected;
  };
  const Case cases[] = {
      {"empty input", "", "the input is empty"},
      {"a 64 MiB frame of tokens of no bytes", hostile::brx_frame_of_empty_tokens(fp, 64u << 20),
       "damaged frame 1 at offset 22: corrupt brevix stream: token of no bytes"},
      {"assets declaring 16,777,184 entries", hostile::brx_asset_entry_bomb(fp),
       "damaged embedded assets at offset 22: they declare 16777184 word-list entries, more "
       "than the 1048576 a packed stream can index"},
      {"a frame larger than the frame size", hostile::brx_frame_over_the_frame_size(fp),
       "damaged frame 1 at offset 22: its text size 2048 exceeds the member's frame size 1024"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expect_format_error(c.data), std::string(".brx data: ") + c.expected) << c.name;
}

// A small engine, so that files carrying its assets stay small.
EngineRef small_engine() {
  VocabData vocab;
  for (const char* word :
       {"the",  "quick", "brown", "fox",   "jumps", "over", "lazy", "dog",  "and", "then", "runs",
        "away", "while", "alice", "reads", "a",     "book", "of",   "to",   "in",  "is",   "it",
        "that", "was",   "he",    "for",   "on",    "are",  "as",   "with", "his", "they"}) {
    vocab.vocab_to_idx[word] = static_cast<int>(vocab.vocab.size());
    vocab.vocab.emplace_back(word);
  }
  vocab.expert_count = 32;
  vocab.expert_size = 1;
  return make_engine(std::move(vocab), default_engine()->router);
}

TEST(HostileContainers, DamagedEmbeddedAssetsAreFoundEvenWhenTheirEngineIsCached) {
  const std::string text = english(3000, 21);
  const std::string good = compress_container(text, small_engine(), small_frames(1, true));
  // Header, then the asset record's 12 bytes; damage the zlib stream's body.
  std::string damaged = good;
  damaged[22 + 12 + 20] ^= 0x55;
  for (int round = 0; round < 2; ++round) {
    // The good file puts its engine in the cache; the damaged one names
    // the same fingerprint in its header.
    EXPECT_EQ(decompress_container(good, default_engine(), 1), text);
    const std::string msg = expect_format_error(damaged);
    EXPECT_EQ(msg.rfind(".brx data: damaged embedded assets at offset 22: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("zlib"), std::string::npos) << msg;
  }
}

TEST(HostileContainers, ManyTinyFramesDecodeOnAFewThreads) {
  constexpr uint32_t FRAMES = 20000;
  const std::string data = hostile::brx_one_byte_frames(default_engine()->fingerprint, FRAMES);
  for (int threads : {1, 2, 3})
    EXPECT_EQ(decompress_container(data, default_engine(), threads), std::string(FRAMES, 'x'))
        << threads;
  // Fed a byte at a time, a reader still gives every frame.
  Reader reader(default_engine(), ReadOptions{2, true});
  std::string out;
  for (char c : data) {
    reader.feed(std::string_view(&c, 1));
    while (reader.step(out)) {
    }
  }
  reader.finish(out);
  EXPECT_EQ(out, std::string(FRAMES, 'x'));
}

TEST(WorkerPool, RoundsRunOnThreadsThatLiveAsLongAsThePool) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  WorkerPool pool(3);
  std::atomic<int> calls{0};
  for (int round = 0; round < 200; ++round)
    pool.run(7, [&](size_t) {
      ++calls;
      const std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
  EXPECT_EQ(calls.load(), 1400);
  EXPECT_LE(seen.size(), 3u);
  // A failing job stops the round and reaches the caller; the pool stays usable.
  EXPECT_THROW(pool.run(50,
                        [](size_t i) {
                          if (i == 5) throw std::runtime_error("job 5");
                        }),
               std::runtime_error);
  calls = 0;
  pool.run(4, [&](size_t) { ++calls; });
  EXPECT_EQ(calls.load(), 4);
}

TEST(InterruptCheck, TokenizingALargeTextAnswersTheCheck) {
  // Over a million tokens, split between the calling thread and a helper:
  // the check comes while tokenizing, before any unit is coded.
  const std::string text = english(6000000, 17);
  const EngineRef engine = default_engine();
  g_checks = 0;
  {
    const codec_detail::ScopedInterruptCheck check(count_and_stop);
    EXPECT_THROW(tokenize_spans(text, engine->vocab, engine->key_index()), Interrupted);
  }
  EXPECT_EQ(g_checks, 1);
}

namespace {
int g_polls = 0;
void count_only() { ++g_polls; }
}  // namespace

TEST(InterruptCheck, HighLevelsCheckByTheWorkDone) {
  // The same text: the priced parse of the highest level does many times
  // the work of the default, and is checked as often as that work asks.
  const std::string text = english(1500000, 19);
  const EngineRef engine = default_engine();
  const codec_detail::ScopedInterruptCheck check(count_only);
  g_polls = 0;
  compress_adaptive_moe(*engine, text, DEFAULT_LEVEL);
  const int default_checks = g_polls;
  g_polls = 0;
  compress_adaptive_moe(*engine, text, MAX_LEVEL);
  EXPECT_GE(g_polls, 4 * default_checks) << default_checks;
}

TEST(InterruptCheck, ContainersPollInsideARoundOfFrames) {
  // One frame, so one round: a poll only between rounds would run once.
  const std::string text = english(3000000, 23);
  for (const bool decode : {false, true}) {
    WriteOptions options;
    options.threads = 1;
    options.frame_size = 4u << 20;
    const std::string data = compress_container(text, default_engine(), options);
    g_polls = 0;
    if (decode)
      EXPECT_EQ(decompress_container(data, default_engine(), 1, count_only), text);
    else
      compress_container(text, default_engine(), options, count_only);
    EXPECT_GE(g_polls, 4) << (decode ? "reading" : "writing");
  }
}

TEST(HostileContainers, AssetBytesDeclaringTooManyEntriesAreRefusedBeforeBuilding) {
  // 16,777,184 empty entries fit in 64 MiB of asset bytes.
  std::string bytes(4 + size_t{16777184} * 4 + 8 + 4096, '\0');
  const uint32_t entries = 16777184;
  for (int k = 0; k < 4; ++k) bytes[static_cast<size_t>(k)] = static_cast<char>(entries >> (8 * k));
  try {
    engine_from_asset_bytes(bytes);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "the assets declare 16777184 word-list entries, more than the 1048576 a packed "
                 "stream can index");
  }
}

namespace {

void put_le_at(std::string& data, size_t at, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k)
    data[at + static_cast<size_t>(k)] = static_cast<char>(value >> (8 * k));
}

// Rewrites the check that closes the record of `body` bytes at `at`, so a
// changed field is refused for what it says rather than for the damage.
void reseal(std::string& data, size_t at, size_t body) {
  put_le_at(data, at + body, XXH32(data.data() + at, body, 0), 4);
}

constexpr size_t HEADER_BODY = 18;
constexpr size_t FRAME_AT = 22;  // the first frame of a member without assets
constexpr size_t FRAME_BODY = 17;
constexpr size_t ASSETS_AT = 22;
constexpr size_t ASSET_BODY = 8;
constexpr size_t END_SIZE = 29;
constexpr size_t END_BODY = 25;

// Field edits, each resealed, that a reader must refuse with the message
// given. `embedded` selects a member that carries its assets.
struct Refusal {
  const char* name;
  bool embedded;
  std::function<void(std::string&)> edit;
  std::string expected;
};

std::function<void(std::string&)> set_header_byte(size_t at, uint8_t value) {
  return [=](std::string& d) {
    d[at] = static_cast<char>(value);
    reseal(d, 0, HEADER_BODY);
  };
}

std::function<void(std::string&)> set_header_frame_size(uint32_t value) {
  return [=](std::string& d) {
    put_le_at(d, 6, value, 4);
    reseal(d, 0, HEADER_BODY);
  };
}

std::function<void(std::string&)> set_frame_kind(uint8_t kind) {
  return [=](std::string& d) {
    d[FRAME_AT] = static_cast<char>(kind);
    reseal(d, FRAME_AT, FRAME_BODY);
  };
}

// Original size at +1, packed size at +5 of the first frame record.
std::function<void(std::string&)> set_frame_sizes(uint32_t original, uint32_t packed) {
  return [=](std::string& d) {
    put_le_at(d, FRAME_AT + 1, original, 4);
    put_le_at(d, FRAME_AT + 5, packed, 4);
    reseal(d, FRAME_AT, FRAME_BODY);
  };
}

std::function<void(std::string&)> stored_frame_of_other_size() {
  return [](std::string& d) {
    d[FRAME_AT] = 2;  // stored
    put_le_at(d, FRAME_AT + 1, 3000, 4);
    put_le_at(d, FRAME_AT + 5, 2000, 4);
    reseal(d, FRAME_AT, FRAME_BODY);
  };
}

// Adds `delta` to the end record's 8-byte field at `field` (1: frame count,
// 9: content size, 17: content checksum).
std::function<void(std::string&)> shift_end_field(size_t field, int64_t delta) {
  return [=](std::string& d) {
    const size_t at = d.size() - END_SIZE;
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[at + field + k]);
    put_le_at(d, at + field, v + static_cast<uint64_t>(delta), 8);
    reseal(d, at, END_BODY);
  };
}

std::function<void(std::string&)> set_asset_sizes(uint32_t raw, uint32_t stored) {
  return [=](std::string& d) {
    put_le_at(d, ASSETS_AT, raw, 4);
    put_le_at(d, ASSETS_AT + 4, stored, 4);
    reseal(d, ASSETS_AT, ASSET_BODY);
  };
}

size_t stored_asset_size(const std::string& d) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[ASSETS_AT + 4 + k]);
  return v;
}

// Flips one byte of the zlib stream, `from_end` bytes before its end (the
// last four are its Adler-32).
std::function<void(std::string&)> flip_stored_assets(size_t from_end) {
  return [=](std::string& d) { d[ASSETS_AT + 12 + stored_asset_size(d) - 1 - from_end] ^= 0x20; };
}

// An engine of its own, so no engine that an earlier test decoded from a
// file's assets (they are kept by fingerprint) stands in for the damaged ones.
EngineRef engine_for_damaged_assets() {
  const EngineRef d = default_engine();
  TransitionMatrix router = d->router;
  router[7][3] += 5;
  return make_engine(d->vocab, std::move(router));
}

}  // namespace

TEST(Container, ReaderRefusesFieldsNoWriterProduces) {
  const std::string text = english(9000, 14);
  const std::string plain = compress_container(text, default_engine(), small_frames(1));
  const EngineRef assets_engine = engine_for_damaged_assets();
  const std::string embedded = compress_container(text, assets_engine, small_frames(1, true));
  const uint64_t foreign = 0x0123456789abcdefULL;
  const Refusal cases[] = {
      {"unknown flag bit 1", false, set_header_byte(5, 0x02), "sets unknown flags 0x02"},
      {"unknown flag bit 7 beside the asset flag", false, set_header_byte(5, 0x81),
       "sets unknown flags 0x81"},
      {"version 0", false, set_header_byte(4, 0), "version 0"},
      {"frame size 0", false, set_header_frame_size(0), "frame size 0 out of range"},
      {"frame size just below 1 KiB", false, set_header_frame_size(MIN_FRAME_SIZE - 1),
       "frame size 1023 out of range"},
      {"frame size just above 64 MiB", false, set_header_frame_size(MAX_FRAME_SIZE + 1),
       "frame size 67108865 out of range"},
      {"record kind 3", false, set_frame_kind(3), "unknown kind 0x03"},
      {"record kind 255", false, set_frame_kind(255), "unknown kind 0xff"},
      {"empty frame", false, set_frame_sizes(0, 0), "its text size is 0"},
      {"frame above the header's frame size", false, set_frame_sizes(4097, 100),
       "its text size 4097 exceeds the member's frame size 4096"},
      {"packed frame larger than its text", false, set_frame_sizes(100, 101),
       "its packed size 101 exceeds its text size 100"},
      {"stored frame of another size than its text", false, stored_frame_of_other_size(),
       "a stored frame of 3000 bytes of text holds 2000 bytes"},
      {"end record counting a frame too many", false, shift_end_field(1, 1),
       "frames, but 3 came before it"},
      {"end record counting a frame too few", false, shift_end_field(1, -1),
       "counts 2 frames, but 3 came before it"},
      {"end record with another content size", false, shift_end_field(9, -1),
       "bytes of content, but the frames hold 9000"},
      {"end record with another content checksum", false, shift_end_field(17, 1),
       "content checksum mismatch"},
      {"asset raw size above 64 MiB", true, set_asset_sizes((64u << 20) + 1, 100),
       "raw size 67108865 exceeds the limit of 67108864 bytes"},
      {"asset stored size above zlib's bound", true, set_asset_sizes(1000, 1013 + 1),
       "stored size 1014 exceeds zlib's bound of 1013 bytes for a raw size of 1000"},
      {"assets of another fingerprint than the header's", true,
       [&](std::string& d) {
         put_le_at(d, 10, foreign, 8);
         reseal(d, 0, HEADER_BODY);
       },
       "their fingerprint is " + format_fingerprint(assets_engine->fingerprint) +
           ", the header names " + format_fingerprint(foreign)},
      {"damaged zlib checksum", true, flip_stored_assets(0),
       "damaged embedded assets at offset 22"},
      {"damaged zlib data", true, flip_stored_assets(200), "damaged embedded assets at offset 22"},
  };
  for (const Refusal& c : cases) {
    std::string data = c.embedded ? embedded : plain;
    c.edit(data);
    ASSERT_NE(data, c.embedded ? embedded : plain) << c.name;
    const std::string msg = expect_format_error(data);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.name << ": " << msg;
  }
}

TEST(Container, FrameSizesAtTheBoundsAreRead) {
  const std::string text = english(5000, 15);
  for (uint32_t frame_size : {MIN_FRAME_SIZE, MAX_FRAME_SIZE}) {
    WriteOptions o;
    o.threads = 1;
    o.frame_size = frame_size;
    const std::string data = compress_container(text, default_engine(), o);
    EXPECT_EQ(decompress_container(data, default_engine(), 1), text) << frame_size;
  }
}
