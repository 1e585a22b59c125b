// The .brx container: round trips, identical bytes for any thread count or
// write pattern, and a clear error for every kind of damage.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <fstream>
#include <random>
#include <string>

#include "brx.h"
#include "engine.h"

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
  VocabData vocab = d->vocab;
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
  const std::vector<uint8_t> packed = compress_raw(*engine, text);
  const std::string_view packed_view(reinterpret_cast<const char*>(packed.data()), packed.size());
  {
    const codec_detail::ScopedInterruptCheck check(count_and_stop);
    for (int level : {DEFAULT_LEVEL, MAX_LEVEL}) {
      g_checks = 0;
      EXPECT_THROW(compress_raw(*engine, text, level), Interrupted) << level;
      EXPECT_EQ(g_checks, 1);
    }
    EXPECT_THROW(decompress_raw(*engine, packed_view), Interrupted);
  }
  // Once the scope has ended, nothing checks.
  g_checks = 0;
  EXPECT_EQ(decompress_raw(*engine, packed_view), text);
  EXPECT_EQ(g_checks, 0);
}
