// The .brx container: round trips, identical bytes for any thread count or
// write pattern, and a clear error for every kind of damage.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "adaptive_moe.h"
#include "asset_loader.h"
#include "batch.h"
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

// The frames a text is cut into when written in one piece.
size_t frames_of(const std::string& text) {
  Reader reader(default_engine(), ReadOptions{1, false});
  std::string out;
  reader.feed(compress_container(text, default_engine(), small_frames(1)));
  reader.finish(out);
  return reader.members().at(0).frames.size();
}

// What a listing reader (no decoding) finds in a single member.
MemberInfo listed_member(const std::string& data) {
  Reader lister(default_engine(), ReadOptions{1, false});
  std::string none;
  lister.feed(data);
  lister.finish(none);
  return lister.members().at(0);
}

struct Refused {
  ErrorKind kind;
  std::string message;
};

Refused refusal(const std::string& data, EngineRef engine = default_engine()) {
  try {
    decompress_container(data, std::move(engine), 2);
  } catch (const FormatError& e) {
    return {e.error_kind(), e.what()};
  }
  ADD_FAILURE() << "no FormatError";
  return {};
}

std::string expect_format_error(const std::string& data, EngineRef engine = default_engine()) {
  return refusal(data, std::move(engine)).message;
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

// What flush() wrote must decode, up to the last flush, while the member
// is still open; and the member it ends up in reads as the whole text.
TEST(Container, FlushedTextIsReadableBeforeTheMemberEnds) {
  const std::string text = english(30000, 24);
  const size_t flushes[] = {1, 5000, 5001, 12000, 12000, 29999};
  for (int threads : {1, 3}) {
    Writer writer(default_engine(), small_frames(threads));
    Reader reader(default_engine(), ReadOptions{threads, true});
    std::string out;
    std::string decoded;
    size_t written = 0;
    for (size_t at : flushes) {
      writer.write(std::string_view(text).substr(written, at - written), out);
      written = at;
      writer.flush(out);
      reader.feed(out);
      out.clear();
      while (reader.step_waiting(decoded)) {
      }
      EXPECT_EQ(decoded, text.substr(0, at)) << threads << " threads, flushed at " << at;
      EXPECT_FALSE(reader.at_member_boundary());
      EXPECT_FALSE(reader.decoding());
    }
    writer.write(std::string_view(text).substr(written), out);
    writer.finish(out);
    reader.feed(out);
    reader.finish(decoded);
    EXPECT_EQ(decoded, text);
    ASSERT_EQ(reader.members().size(), 1u);
    // Each flush ends a frame early, so the stretches between flushes are
    // framed as if each were a text of its own; one with no text adds none.
    std::vector<size_t> ends(std::begin(flushes), std::end(flushes));
    ends.push_back(text.size());
    size_t expected_frames = 0;
    size_t from = 0;
    for (size_t at : ends) {
      if (at > from) expected_frames += frames_of(text.substr(from, at - from));
      from = at;
    }
    EXPECT_EQ(reader.members()[0].frames.size(), expected_frames) << threads;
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
  const auto [kind, msg] = refusal(data, other);
  EXPECT_EQ(kind, ErrorKind::wrong_engine) << msg;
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
    ErrorKind kind;
    std::string expected;
  };
  const MemberInfo m = listed_member(data);
  const FrameInfo& first = m.frames.at(0);
  const FrameInfo& last = m.frames.back();
  const std::string first_at = "frame 1 of member 1 at offset " + std::to_string(first.offset);
  // A newer version is refused by its version byte alone: its layout (its
  // check included) is not known to this reader.
  std::string newer = data;
  newer[4] = BRX_VERSION + 1;
  std::string flipped_payload = data;
  flipped_payload[first.offset + first.head_size + 40] ^= 0x10;
  // A byte of the frame's checksum field, which the head's check covers.
  std::string flipped_header = data;
  flipped_header[first.offset + first.head_size - 3] ^= 0x01;
  const Case cases[] = {
      {"truncated in a frame", data.substr(0, data.size() / 2), ErrorKind::truncated, "truncated"},
      {"truncated before the end record",
       data.substr(0, last.offset + last.head_size + last.packed_size), ErrorKind::truncated,
       "without its end record"},
      {"truncated header", data.substr(0, 6), ErrorKind::truncated,
       "header at offset 0 is cut short"},
      {"empty", "", ErrorKind::truncated, "the input is empty"},
      {"trailing garbage", data + "garbage", ErrorKind::damaged, "trailing garbage"},
      {"not a container", "hello world", ErrorKind::damaged, "not a .brx file"},
      {"damaged frame", flipped_payload, ErrorKind::damaged, "damaged " + first_at},
      {"damaged frame header", flipped_header, ErrorKind::damaged,
       first_at + ": its header fails its check"},
      {"newer version", newer, ErrorKind::unsupported_version,
       "uses format version 4, but this brevix reads only versions 1 to 3"},
  };
  for (const Case& c : cases) {
    const auto [kind, msg] = refusal(c.data);
    EXPECT_EQ(kind, c.kind) << c.name << ": " << msg;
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

namespace {
std::atomic<uint64_t>* g_progress = nullptr;
std::vector<uint64_t> g_progress_seen;
void record_progress() { g_progress_seen.push_back(g_progress->load()); }
}  // namespace

// A compress call's progress report moves from its start: the interrupt
// checks made while it tokenizes (before any token is coded) already see
// it above zero, and it never goes back when the coding takes over. A
// progress line that waited at 0% through the tokenizing of a large frame
// stood still for seconds.
TEST(ProgressReport, MovesWhileTheTextIsTokenizedAndNeverGoesBack) {
  // Two halves tokenized on two threads, each long enough for several checks.
  const std::string text = english(3u << 20, 14);
  const EngineRef engine = default_engine();
  for (int level : {MIN_LEVEL, DEFAULT_LEVEL + 1}) {
    std::atomic<uint64_t> progress{0};
    g_progress = &progress;
    g_progress_seen.clear();
    {
      const codec_detail::ScopedProgressReport report(progress);
      const codec_detail::ScopedInterruptCheck check(record_progress);
      compress_adaptive_moe(*engine, text, level);
    }
    ASSERT_GE(g_progress_seen.size(), 4u) << level;
    EXPECT_GT(g_progress_seen.front(), 0u) << level;
    EXPECT_TRUE(std::is_sorted(g_progress_seen.begin(), g_progress_seen.end())) << level;
    EXPECT_LE(g_progress_seen.back(), text.size()) << level;
  }
}

// The compressed side of the text a reader has handed out, for the ratio
// of a progress line: the end of the last frame whose text came out, never
// the input read ahead of it.
TEST(ProgressReport, ReaderDeliversUpToTheEndOfEachFrameWhoseTextCameOut) {
  const std::string data =
      compress_container(english(60000, 18), default_engine(), small_frames(1));
  Reader lister(default_engine(), ReadOptions{1, false});
  std::string none;
  lister.feed(data);
  lister.finish(none);
  std::set<uint64_t> frame_ends;
  for (const FrameInfo& f : lister.members().at(0).frames)
    frame_ends.insert(f.offset + f.head_size + f.packed_size);
  ASSERT_GE(frame_ends.size(), 10u);

  Reader reader(default_engine(), ReadOptions{2, true});
  std::string out;
  uint64_t last = 0;
  for (size_t at = 0; at < data.size(); at += 3000) {
    reader.feed(std::string_view(data).substr(at, 3000));
    while (reader.step(out)) {
      const uint64_t delivered = reader.bytes_delivered();
      EXPECT_GE(delivered, last);
      EXPECT_TRUE(delivered == 0 || frame_ends.count(delivered) == 1 || delivered == data.size())
          << delivered;
      last = delivered;
    }
  }
  reader.finish(out);
  EXPECT_EQ(reader.bytes_delivered(), data.size());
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
       "damaged frame 1 of member 1 at offset 22: corrupt brevix stream: token of no bytes"},
      {"assets declaring 16,777,184 entries", hostile::brx_asset_entry_bomb(fp),
       "damaged embedded assets at offset 22: they declare 16777184 word-list entries, more "
       "than the 1048576 a packed stream can index"},
      {"a frame larger than the frame size", hostile::brx_frame_over_the_frame_size(fp),
       "damaged frame 1 of member 1 at offset 22: its text size 2048 exceeds the member's frame "
       "size 1024"},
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
  // Damage the zlib stream's body, after the header and the asset record's head.
  const MemberHead head = *parse_member_head(good, RecordPlace{0, 1, 0});
  std::string damaged = good;
  damaged[head.header_size + head.asset_head_size + 20] ^= 0x55;
  const std::string where =
      ".brx data: damaged embedded assets at offset " + std::to_string(head.header_size) + ": ";
  for (int round = 0; round < 2; ++round) {
    // The good file puts its engine in the cache; the damaged one names
    // the same fingerprint in its header.
    EXPECT_EQ(decompress_container(good, default_engine(), 1), text);
    const std::string msg = expect_format_error(damaged);
    EXPECT_EQ(msg.rfind(where, 0), 0u) << msg;
    EXPECT_NE(msg.find("zlib"), std::string::npos) << msg;
  }
}

TEST(HostileContainers, MembersCarryingLargeAssetsHoldOneEngineAtATime) {
  // Every member carries other assets, too large for the engine cache to
  // keep (an engine takes several times its asset bytes in memory): read
  // member after member, they must not leave an engine each behind, nor
  // hold the last member's engine while the next one is built. The last
  // member repeats the assets of the one before, whose engine it takes
  // again.
  constexpr uint32_t MEMBERS = 6;
  constexpr uint32_t ASSET_BYTES = ENGINE_CACHE_BYTES + (64u << 10);
  std::vector<std::string> members;
  std::string expected;
  for (uint32_t k = 0; k <= MEMBERS; ++k) {
    const std::string text = "member " + std::to_string(k) + "\n";
    members.push_back(hostile::brx_member_with_assets(
        hostile::large_assets(ASSET_BYTES, std::min(k, MEMBERS - 1)), text));
    expected += text;
  }
  const EngineRef engine = default_engine();
  const uint64_t before = engines_alive();
  reset_engines_alive_peak();
  Reader reader(engine, ReadOptions{2, true});
  std::string out;
  for (const std::string& member : members) {
    reader.feed(member);
    while (reader.step(out)) {
    }
  }
  reader.finish(out);
  EXPECT_EQ(out, expected);
  EXPECT_LE(engines_alive_peak(), before + 1);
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

// ---------------------------------------------------------------------------
// The ordered job queue behind the container's threads
// ---------------------------------------------------------------------------

namespace {

// A job that records its number and the thread that ran it, after an
// optional action (a wait, a failure).
struct NumberJob {
  int number = 0;
  std::function<void(int)> action;
  std::atomic<int>* runs = nullptr;
  std::thread::id ran_on;
  bool finished = false;

  void run() {
    if (runs != nullptr) ++*runs;
    if (action) action(number);
    ran_on = std::this_thread::get_id();
    finished = true;
  }
};

std::unique_ptr<NumberJob> number_job(int number, std::function<void(int)> action = {},
                                      std::atomic<int>* runs = nullptr) {
  auto job = std::make_unique<NumberJob>();
  job->number = number;
  job->action = std::move(action);
  job->runs = runs;
  return job;
}

// Submits jobs 0..count-1 through `queue`, taking results as the window
// fills, and returns the numbers in the order they came back.
std::vector<int> run_all(OrderedJobQueue<NumberJob>& queue, int count,
                         const std::function<void(int)>& action = {},
                         std::set<std::thread::id>* threads = nullptr) {
  std::vector<int> order;
  const auto take = [&] {
    const std::unique_ptr<NumberJob> job = queue.take_front();
    EXPECT_TRUE(job->finished);
    order.push_back(job->number);
    if (threads != nullptr) threads->insert(job->ran_on);
  };
  for (int i = 0; i < count; ++i) {
    while (queue.full()) take();
    queue.submit(number_job(i, action));
  }
  while (!queue.empty()) take();
  return order;
}

std::vector<int> zero_to(int count) {
  std::vector<int> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

}  // namespace

TEST(OrderedJobQueue, JobsRunOnThreadsThatLiveAsLongAsTheQueue) {
  for (const int threads : {1, 2, 3}) {
    OrderedJobQueue<NumberJob> queue(threads, 2 * static_cast<size_t>(threads));
    std::set<std::thread::id> seen;
    for (int round = 0; round < 50; ++round)
      EXPECT_EQ(run_all(queue, 7, {}, &seen), zero_to(7)) << threads;
    EXPECT_LE(seen.size(), static_cast<size_t>(threads));
    if (threads == 1) {
      EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(OrderedJobQueue, ResultsKeepTheirOrderWhenLaterJobsFinishFirst) {
  // Job 0 takes long unless the jobs after it can run meanwhile: with
  // rounds of one job per thread, it would wait in vain until its timeout.
  std::atomic<int> later_done{0};
  std::atomic<bool> waited_in_vain{false};
  const auto action = [&](int number) {
    if (number == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (later_done.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      waited_in_vain = later_done.load() < 3;
    } else {
      // The later ones take varied, short times.
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (number % 4)));
      ++later_done;
    }
  };
  OrderedJobQueue<NumberJob> queue(2, 4);
  EXPECT_EQ(run_all(queue, 40, action), zero_to(40));
  EXPECT_FALSE(waited_in_vain.load()) << "a slow job held up the threads";
}

TEST(OrderedJobQueue, NoMoreJobsStartThanTheWindowHolds) {
  constexpr size_t WINDOW = 5;
  std::atomic<int> started{0};
  std::atomic<int> most_ahead{0};
  std::atomic<int> taken{0};
  const auto action = [&](int) {
    const int ahead = ++started - taken.load();
    int seen = most_ahead.load();
    while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  OrderedJobQueue<NumberJob> queue(3, WINDOW);
  for (int i = 0; i < 60; ++i) {
    while (queue.full()) {
      queue.take_front();
      ++taken;
    }
    queue.submit(number_job(i, action));
  }
  while (!queue.empty()) {
    queue.take_front();
    ++taken;
  }
  EXPECT_EQ(started.load(), 60);
  EXPECT_LE(most_ahead.load(), static_cast<int>(WINDOW));
  EXPECT_THROW(
      {
        for (size_t i = 0; i <= WINDOW; ++i) queue.submit(number_job(0));
      },
      std::logic_error);
}

TEST(OrderedJobQueue, FirstFailureInOrderComesAfterTheJobsBeforeIt) {
  // Job 5 fails at once while job 3 is still running: jobs 0 to 4 come back
  // whole, then job 5's error, whatever the thread count; the queue stays
  // usable and meets the same failure again.
  for (const int threads : {1, 2, 3}) {
    const auto action = [](int number) {
      if (number == 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (number == 5) throw std::runtime_error("job 5");
      if (number == 8) throw std::runtime_error("job 8");
    };
    OrderedJobQueue<NumberJob> queue(threads, 2 * static_cast<size_t>(threads));
    std::vector<int> order;
    int next = 0;
    try {
      for (;;) {
        while (next < 10 && !queue.full()) queue.submit(number_job(next++, action));
        order.push_back(queue.take_front()->number);
      }
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 5") << threads;
    }
    EXPECT_EQ(order, zero_to(5)) << threads;
    EXPECT_THROW(queue.take_front(), std::runtime_error) << threads;
  }
}

namespace {
struct CallerGaveUp {};
std::atomic<int> g_caller_checks{0};
void give_up_on_third_check() {
  if (++g_caller_checks == 3) throw CallerGaveUp{};
}
}  // namespace

TEST(OrderedJobQueue, CallersCheckStopsBusyWorkersAndTheJobsRunAgainLater) {
  // Each job runs until told to stop, answering the interrupt check as a
  // coder does. The caller's check gives up while both workers are busy:
  // the wait ends within a few check periods, the jobs stop, and the next
  // call runs every job again to its end, in order.
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  const auto busy_until_released = [&](int) {
    while (!release.load()) {
      codec_detail::check_interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  OrderedJobQueue<NumberJob> queue(2, 4);
  for (int i = 0; i < 4; ++i) queue.submit(number_job(i, busy_until_released, &runs));
  g_caller_checks = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    const codec_detail::ScopedInterruptCheck check(give_up_on_third_check);
    EXPECT_THROW(queue.take_front(), CallerGaveUp);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const int runs_before = runs.load();
  EXPECT_EQ(runs_before, 2) << "only the two running jobs had started";
  release = true;
  std::vector<int> order;
  while (!queue.empty()) order.push_back(queue.take_front()->number);
  EXPECT_EQ(order, zero_to(4));
  EXPECT_EQ(runs.load(), runs_before + 4) << "the stopped jobs ran again, the others once";
}

namespace {
// The caller's check of a batch, as Ctrl-C behaves: it fires once, as soon
// as both items are under way, and then only counts the checks that follow
// (the caller's thread, having given up, runs them while it waits).
struct CtrlCOnce {};
std::atomic<int> g_items_started{0};
std::atomic<bool> g_fired{false};
std::atomic<int> g_checks_after{0};
void fire_once_both_items_run() {
  if (g_fired) {
    ++g_checks_after;
    return;
  }
  if (g_items_started < 2) return;
  g_fired = true;
  throw CtrlCOnce{};
}
}  // namespace

TEST(InterruptCheck, CtrlCInABatchStopsTheItemsOfEveryThread) {
  // Two long items on two threads, each answering the interrupt check as a
  // coder does. Ctrl-C comes inside the calling thread's item: the other
  // thread's item must stop at its next check too, rather than run to its
  // end (seconds, for a long text at a high level), and the interrupt comes
  // out as it was thrown, not as the failure of an item. Each item first
  // waits, checking, until the caller has given up and then checked twice
  // more, which it does only once its own thread has nothing left to run.
  constexpr int UNITS = 1000000;
  std::atomic<int> units_done{0};
  const auto item = [&](size_t) {
    ++g_items_started;
    while (!g_fired || g_checks_after < 2) codec_detail::check_interrupt();
    for (int k = 0; k < UNITS; ++k) {
      codec_detail::check_interrupt();
      ++units_done;
    }
  };
  g_items_started = 0;
  g_fired = false;
  g_checks_after = 0;
  const std::vector<size_t> sizes = {1u << 20, 1u << 20};
  EXPECT_THROW(code_batch(sizes, 2, fire_once_both_items_run, item), CtrlCOnce);
  EXPECT_EQ(g_items_started, 2);
  EXPECT_EQ(units_done, 0) << "an item went on after Ctrl-C";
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

// Version 3 records, built as docs/format.md lays them out.
namespace v3 {

std::string varint(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
  out.push_back(static_cast<char>(v));
  return out;
}

std::string le(uint64_t v, int bytes) {
  std::string out(static_cast<size_t>(bytes), '\0');
  put_le_at(out, 0, v, bytes);
  return out;
}

// `body` closed by its check: the low 16 bits of XXH32.
std::string sealed(const std::string& body) {
  return body + le(XXH32(body.data(), body.size(), 0) & 0xFFFF, 2);
}

// The fingerprint is written unless flag bit 1 (default assets) is set.
std::string header(uint8_t flags, uint8_t log2, uint64_t fingerprint) {
  std::string body =
      std::string("\xB7\x42\x52\x58\x03", 5) + static_cast<char>(flags) + static_cast<char>(log2);
  if ((flags & 0x02) == 0) body += le(fingerprint, 8);
  return sealed(body);
}

std::string asset_head(uint64_t raw_size, uint64_t stored_size) {
  return sealed(varint(raw_size) + varint(stored_size));
}

// A stored frame (kind 2) has no packed size.
std::string frame_head(uint8_t kind, uint64_t text_size, uint64_t packed_size, uint64_t checksum) {
  return sealed(std::string(1, static_cast<char>(kind)) + varint(text_size) +
                (kind == 2 ? "" : varint(packed_size)) + le(checksum, 8));
}

// The content checksum is written only for two frames or more.
std::string end(uint64_t frames, uint64_t checksum) {
  return sealed(std::string(1, '\0') + varint(frames) + (frames >= 2 ? le(checksum, 8) : ""));
}

}  // namespace v3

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

// Each case's edit of a plain or an embedded-assets container is refused
// with a message that holds what the case expects.
void expect_each_refused(std::span<const Refusal> cases, const std::string& plain,
                         const std::string& embedded) {
  for (const Refusal& c : cases) {
    std::string data = c.embedded ? embedded : plain;
    c.edit(data);
    ASSERT_NE(data, c.embedded ? embedded : plain) << c.name;
    const std::string msg = expect_format_error(data);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.name << ": " << msg;
  }
}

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
    put_le_at(d, FRAME_AT + 1, 1000, 4);
    put_le_at(d, FRAME_AT + 5, 900, 4);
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

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Members written by the release before version 3, kept so that files
// written then stay readable (tests/fixtures/legacy).
std::filesystem::path legacy_fixture(const std::string& name) {
  return std::filesystem::path(BREVIX_GOLDEN_DIR) / ".." / "fixtures" / "legacy" / name;
}

}  // namespace

TEST(LegacyContainers, VersionOneAndTwoMembersStillDecodeAndList) {
  struct Case {
    const char* name;
    uint8_t version;
    size_t frames;
  };
  const Case cases[] = {
      {"v1_empty", 1, 0}, {"v1_hello", 1, 1}, {"v1_frames", 1, 5}, {"v2_embedded", 2, 1}};
  std::string all_data, all_text;
  for (const Case& c : cases) {
    const std::string data = read_file(legacy_fixture(std::string(c.name) + ".brx"));
    const std::string text = read_file(legacy_fixture(std::string(c.name) + ".txt"));
    ASSERT_FALSE(data.empty()) << c.name;
    for (int threads : {1, 2})
      EXPECT_EQ(decompress_container(data, default_engine(), threads), text) << c.name;
    const MemberInfo m = listed_member(data);
    EXPECT_EQ(m.version, c.version) << c.name;
    EXPECT_EQ(m.frames.size(), c.frames) << c.name;
    EXPECT_EQ(m.content_size, text.size()) << c.name;
    EXPECT_EQ(m.content_checksum, XXH64(text.data(), text.size(), 0)) << c.name;
    EXPECT_EQ(m.container_size, data.size()) << c.name;
    all_data += data;
    all_text += text;
  }
  // Old members and new ones, concatenated, read as one text.
  const std::string fresh =
      compress_container("and a new member\n", default_engine(), small_frames(1));
  EXPECT_EQ(decompress_container(all_data + fresh + all_data, default_engine(), 2),
            all_text + "and a new member\n" + all_text);
}

TEST(LegacyContainers, ReaderRefusesVersionOneFieldsNoWriterProduced) {
  const std::string plain = read_file(legacy_fixture("v1_frames.brx"));
  const std::string embedded = read_file(legacy_fixture("v2_embedded.brx"));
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
      {"frame above the header's frame size", false, set_frame_sizes(1025, 100),
       "its text size 1025 exceeds the member's frame size 1024"},
      {"packed frame larger than its text", false, set_frame_sizes(100, 101),
       "its packed size 101 exceeds its text size 100"},
      {"stored frame of another size than its text", false, stored_frame_of_other_size(),
       "a stored frame of 1000 bytes of text holds 900 bytes"},
      {"end record counting a frame too many", false, shift_end_field(1, 1),
       "counts 6 frames, but 5 came before it"},
      {"end record counting a frame too few", false, shift_end_field(1, -1),
       "counts 4 frames, but 5 came before it"},
      {"end record with another content size", false, shift_end_field(9, -1),
       "bytes of content, but the frames hold 4530"},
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
       "their fingerprint is " + format_fingerprint(default_engine()->fingerprint) +
           ", the header names " + format_fingerprint(foreign)},
      {"damaged zlib checksum", true, flip_stored_assets(0),
       "damaged embedded assets at offset 22"},
      {"damaged zlib data", true, flip_stored_assets(8), "damaged embedded assets at offset 22"},
  };
  expect_each_refused(cases, plain, embedded);
}

// Damage in the second member of a file: the message says that the frame is
// damaged, which frame of which member, where its record starts in the whole
// input, and what gave it away, in words that need no knowledge of the
// decoder's limits.
TEST(Container, DamageInALaterMemberNamesTheFrameTheMemberAndTheOffset) {
  const std::string first =
      compress_container(english(2000, 16), default_engine(), small_frames(1));
  const std::string second =
      compress_container(english(3000, 17), default_engine(), small_frames(1));
  const FrameInfo f = listed_member(second).frames.at(0);
  struct Case {
    const char* name;
    std::string head;
    std::string cause;
  };
  const Case cases[] = {
      // The record declares less text than the data holds: decoding stops
      // at the declared size.
      {"data decoding past the declared text",
       v3::frame_head(1, f.packed_size, f.packed_size, f.checksum),
       "its data decodes to more than the " + std::to_string(f.packed_size) +
           " bytes of text its record declares"},
      {"text failing its checksum",
       v3::frame_head(1, f.original_size, f.packed_size, f.checksum ^ 1),
       "its text does not match its checksum"},
  };
  for (const Case& c : cases) {
    std::string damaged = second;
    damaged.replace(f.offset, f.head_size, c.head);
    for (int threads : {1, 2}) {
      try {
        decompress_container(first + damaged, default_engine(), threads);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), ".brx data: damaged frame 1 of member 2 at offset " +
                                             std::to_string(first.size() + f.offset) + ": " +
                                             c.cause)
            << c.name << ", " << threads << " threads";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Version 3 records
// ---------------------------------------------------------------------------

TEST(ContainerVersion3, FixedCostIsAFewBytesAndTheDocumentsExampleIsWhatIsWritten) {
  // docs/format.md's example: the empty text with the default assets.
  const std::string empty = compress_container("", default_engine(), WriteOptions{});
  EXPECT_EQ(empty, std::string("\xB7\x42\x52\x58\x03\x02\x17\xA7\x16\x00\x00\xF5\x6A", 13));
  EXPECT_LE(empty.size(), 24u);
  const MemberInfo e = listed_member(empty);
  EXPECT_EQ(e.content_checksum, XXH64("", 0, 0));

  // One frame: the record heads and the end record around its data stay
  // within 32 bytes, whatever the text's size; another engine's header
  // spells its fingerprint out in 8 bytes more.
  const EngineRef other = other_engine();
  for (const std::string& text : {std::string("brevix packs small text"), english(150000, 3)}) {
    const std::string data = compress_container(text, default_engine(), WriteOptions{});
    const MemberInfo m = listed_member(data);
    ASSERT_EQ(m.frames.size(), 1u);
    EXPECT_LE(data.size() - m.frames[0].packed_size, 32u) << text.size();
    // The content checksum is the one frame's, not repeated in the end record.
    EXPECT_EQ(m.content_checksum, XXH64(text.data(), text.size(), 0));
    const std::string with_other = compress_container(text, other, WriteOptions{});
    const MemberInfo o = listed_member(with_other);
    EXPECT_EQ(o.fingerprint, other->fingerprint);
    EXPECT_EQ(o.frames.at(0).offset, m.frames[0].offset + 8);
  }
}

TEST(ContainerVersion3, AFrameSizeThatIsNoPowerOfTwoIsBoundedByTheNextOne) {
  WriteOptions o = small_frames(1);
  o.frame_size = 5000;
  const std::string text = english(20000, 30);
  const std::string data = compress_container(text, default_engine(), o);
  const MemberInfo m = listed_member(data);
  EXPECT_EQ(m.frame_size_limit, 8192u);
  for (const FrameInfo& f : m.frames) EXPECT_LE(f.original_size, 5000u);
  EXPECT_EQ(decompress_container(data, default_engine(), 2), text);
}

// A reader meets a frame whose stream a newer brevix wrote: the frame is
// whole and checked, so this is no damage but a version too new to read.
TEST(ContainerVersion3, AFrameOfANewerStreamFormatIsRefusedAsAVersionTooNew) {
  const std::string data = compress_container(english(9000, 16), default_engine(), small_frames(1));
  const FrameInfo f = listed_member(data).frames.at(0);
  ASSERT_FALSE(f.stored);
  const std::string format_4 = std::string("\x84\x00", 2) + v3::varint(f.original_size) + "\x00xy";
  const std::string newer = data.substr(0, f.offset) +
                            v3::frame_head(1, f.original_size, format_4.size(), f.checksum) +
                            format_4 + data.substr(f.offset + f.head_size + f.packed_size);
  const auto [kind, msg] = refusal(newer);
  EXPECT_EQ(kind, ErrorKind::unsupported_version) << msg;
  EXPECT_NE(msg.find("frame 1 of member 1"), std::string::npos) << msg;
  EXPECT_NE(msg.find("upgrade brevix"), std::string::npos) << msg;
}

TEST(ContainerVersion3, ReaderRefusesRecordsNoWriterProduces) {
  const std::string text = english(9000, 14);
  const std::string plain = compress_container(text, default_engine(), small_frames(1));
  const MemberInfo m = listed_member(plain);
  ASSERT_EQ(m.frames.size(), 3u);
  const FrameInfo f = m.frames[0];
  const size_t end_at = m.frames[2].offset + m.frames[2].head_size + m.frames[2].packed_size;
  const EngineRef engine = small_engine();
  const std::string embedded = compress_container(text, engine, small_frames(1, true));
  const MemberHead eh = *parse_member_head(embedded, RecordPlace{0, 1, 0});
  const uint64_t foreign = 0x0123456789abcdefULL;
  const auto header = [&](uint8_t flags, uint8_t log2) {
    return [=](std::string& d) { d.replace(0, f.offset, v3::header(flags, log2, 0)); };
  };
  const auto frame = [&](uint8_t kind, uint64_t text_size, uint64_t packed_size) {
    return [=](std::string& d) {
      d.replace(f.offset, f.head_size, v3::frame_head(kind, text_size, packed_size, f.checksum));
    };
  };
  const auto frame_bytes = [&](const std::string& head) {
    return [=](std::string& d) { d.replace(f.offset, f.head_size, head); };
  };
  const auto end = [&](uint64_t frames, uint64_t checksum) {
    return [=](std::string& d) { d.replace(end_at, std::string::npos, v3::end(frames, checksum)); };
  };
  const auto flip = [](size_t at) { return [=](std::string& d) { d[at] ^= 0x01; }; };
  const auto assets = [&](uint64_t raw, uint64_t stored) {
    return [=](std::string& d) {
      d.replace(eh.header_size, eh.asset_head_size, v3::asset_head(raw, stored));
    };
  };
  const std::string frame_1 = "frame 1 of member 1 at offset " + std::to_string(f.offset);
  const std::string eleven_bytes = std::string(1, '\x01') + std::string(10, '\xFF') + '\x01';
  const std::string past_64_bits = std::string(1, '\x01') + std::string(9, '\xFF') + '\x02';
  const Refusal cases[] = {
      {"damaged header", false, flip(6), "damaged header at offset 0"},
      {"unknown flag bit 2", false, header(0x06, 12), "sets unknown flags 0x06"},
      {"frame size 2^9", false, header(0x02, 9), "frame size 2^9 out of range"},
      {"frame size 2^27", false, header(0x02, 27), "frame size 2^27 out of range"},
      {"damaged frame head", false, flip(f.offset + f.head_size - 3),
       frame_1 + ": its header fails its check"},
      {"record kind 3", false, frame(3, 100, 50), "unknown kind 0x03"},
      {"empty frame", false, frame(1, 0, 0), "its text size is 0"},
      {"frame above the header's frame size", false, frame(1, 4097, 100),
       "its text size 4097 exceeds the member's frame size 4096"},
      {"text size of 2^40", false, frame(2, uint64_t{1} << 40, 0),
       "its text size 1099511627776 exceeds the member's frame size 4096"},
      {"packed frame larger than its text", false, frame(1, 100, 101),
       "its packed size 101 exceeds its text size 100"},
      {"a size of 11 bytes", false, frame_bytes(v3::sealed(eleven_bytes + std::string(8, 'c'))),
       frame_1 + ": a size runs past 10 bytes or 64 bits"},
      {"a size beyond 64 bits", false, frame_bytes(v3::sealed(past_64_bits + std::string(8, 'c'))),
       frame_1 + ": a size runs past 10 bytes or 64 bits"},
      {"end record counting a frame too many", false, end(4, m.content_checksum),
       "counts 4 frames, but 3 came before it"},
      {"end record counting one frame, so without a checksum", false, end(1, 0),
       "counts 1 frames, but 3 came before it"},
      {"end record with another content checksum", false, end(3, m.content_checksum + 1),
       "content checksum mismatch"},
      {"damaged end record", false, flip(end_at + 3),
       "damaged end record of member 1 at offset " + std::to_string(end_at)},
      {"asset raw size above 64 MiB", true, assets((64u << 20) + 1, 100),
       "raw size 67108865 exceeds the limit of 67108864 bytes"},
      {"asset stored size above zlib's bound", true, assets(1000, 1013 + 1),
       "stored size 1014 exceeds zlib's bound of 1013 bytes for a raw size of 1000"},
      {"damaged asset head", true, flip(eh.header_size),
       "damaged embedded-asset record at offset " + std::to_string(eh.header_size)},
      {"assets of another fingerprint than the header's", true,
       [&](std::string& d) { d.replace(0, eh.header_size, v3::header(0x01, 12, foreign)); },
       "their fingerprint is " + format_fingerprint(engine->fingerprint) + ", the header names " +
           format_fingerprint(foreign)},
  };
  expect_each_refused(cases, plain, embedded);
}

// Every cut of a member short of its end is refused as truncation, never
// read as a shorter text nor as another error; bytes after it that are
// not a member are trailing garbage.
TEST(ContainerVersion3, EveryCutShortMemberIsTruncatedAndBytesAfterItAreGarbage) {
  const std::string members[] = {
      compress_container("", default_engine(), small_frames(1)),
      compress_container("brevix packs small text", default_engine(), small_frames(1)),
      compress_container("embedded", small_engine(), small_frames(1, true)),
      compress_container(english(3000, 31) + random_bytes(1500, 32), default_engine(),
                         small_frames(1)),
  };
  for (const std::string& member : members) {
    for (size_t n = 1; n < member.size(); ++n) {
      const auto [kind, msg] = refusal(member.substr(0, n));
      EXPECT_EQ(kind, ErrorKind::truncated) << member.size() << " cut to " << n << ": " << msg;
    }
    const std::string after = "trailing garbage after the end of the .brx data at offset " +
                              std::to_string(member.size());
    for (const std::string& tail : {std::string("\n"), std::string(1, '\0'), std::string("BRX")}) {
      const auto [kind, msg] = refusal(member + tail);
      EXPECT_EQ(kind, ErrorKind::damaged) << msg;
      EXPECT_NE(msg.find(after), std::string::npos) << msg;
    }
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

// ---------------------------------------------------------------------------
// Frames in flight: order, damage and interruption
// ---------------------------------------------------------------------------

TEST(ContainerThreads, FramesOfVeryDifferentCodingTimesKeepTheirOrder) {
  // Prose at the highest level codes slowly, runs of newlines at once: on
  // several threads the quick frames finish long before the slow ones
  // before them.
  std::string text;
  for (uint32_t k = 0; k < 12; ++k)
    text += k % 3 == 0 ? english(20000, 40 + k) + "\n" : std::string(20000, '\n');
  WriteOptions options = small_frames(1);
  options.frame_size = 16u << 10;
  options.level = MAX_LEVEL;
  const std::string one = compress_container(text, default_engine(), options);
  for (int threads : {2, 3, 5}) {
    options.threads = threads;
    EXPECT_EQ(compress_container(text, default_engine(), options), one) << threads;
    EXPECT_EQ(decompress_container(one, default_engine(), threads), text) << threads;
  }
}

namespace {

// Frames of 256 KiB, large enough that each is decoded by a job of its own.
struct ManyFrames {
  std::string text;
  std::string data;
  std::vector<FrameInfo> frames;

  explicit ManyFrames(size_t frame_count) : text(english(frame_count * (256u << 10) - 1000, 50)) {
    WriteOptions o;
    o.threads = 2;
    o.level = MIN_LEVEL;
    o.frame_size = 256u << 10;
    data = compress_container(text, default_engine(), o);
    Reader lister(default_engine(), ReadOptions{1, false});
    std::string none;
    lister.feed(data);
    lister.finish(none);
    frames = lister.members().at(0).frames;
  }
  // The text of the frames before frame `number` (1-based).
  std::string text_before(size_t number) const {
    size_t n = 0;
    for (size_t k = 0; k + 1 < number; ++k) n += frames[k].original_size;
    return text.substr(0, n);
  }
};

// Reads `data` fed in one piece, keeping what the reader wrote before it
// failed; returns the FormatError's message.
std::string read_until_refused(const std::string& data, int threads, std::string& out) {
  Reader reader(default_engine(), ReadOptions{threads, true});
  try {
    reader.feed(data);
    while (reader.step(out)) {
    }
    reader.finish(out);
  } catch (const FormatError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no FormatError";
  return {};
}

}  // namespace

TEST(ContainerThreads, DamageInAMiddleFrameIsReportedInOrderAfterTheTextBeforeIt) {
  const ManyFrames m(7);
  ASSERT_GE(m.frames.size(), 6u);
  const auto payload_of = [&](size_t number) {
    const FrameInfo& f = m.frames[number - 1];
    return f.offset + f.head_size + 100;
  };
  // A byte of the frame's checksum, inside the head its check covers.
  const auto header_of = [&](size_t number) {
    const FrameInfo& f = m.frames[number - 1];
    return f.offset + f.head_size - 3;
  };
  struct Case {
    const char* name;
    std::vector<uint64_t> flipped;
    size_t first_damaged;  // 1-based
    const char* expected;
  };
  const Case cases[] = {
      {"payload of frame 3", {payload_of(3)}, 3, ": "},
      {"header of frame 4", {header_of(4)}, 4, ": its header fails its check"},
      {"payload of frame 3 and header of frame 5", {payload_of(3), header_of(5)}, 3, ": "},
      {"payload of frames 5 and 2", {payload_of(5), payload_of(2)}, 2, ": "},
  };
  for (const Case& c : cases) {
    std::string damaged = m.data;
    for (uint64_t at : c.flipped) damaged[at] ^= 0x5a;
    const std::string where = "damaged frame " + std::to_string(c.first_damaged) +
                              " of member 1 at " + "offset " +
                              std::to_string(m.frames[c.first_damaged - 1].offset);
    for (int threads : {1, 2, 3}) {
      std::string out;
      const std::string msg = read_until_refused(damaged, threads, out);
      EXPECT_NE(msg.find(where + c.expected), std::string::npos)
          << c.name << ", " << threads << " threads: " << msg;
      EXPECT_TRUE(out == m.text_before(c.first_damaged))
          << c.name << ", " << threads << " threads: wrote " << out.size() << " bytes, not "
          << m.text_before(c.first_damaged).size();
    }
  }
}

namespace {
struct PollInterrupt {};
}  // namespace

TEST(ContainerThreads, AnInterruptedWriterOrReaderGoesOnWithoutLosingText) {
  // The poll throws once while frames are in flight (on one thread, from
  // inside the coder). The caller sees the poll's own exception, and calling
  // again gives the same bytes and text as an uninterrupted run.
  const std::string text = english(12u << 20, 60);
  WriteOptions options;
  options.level = MIN_LEVEL;
  options.frame_size = 3u << 20;
  options.threads = 2;
  const std::string expected = compress_container(text, default_engine(), options);
  for (int threads : {1, 2}) {
    int polls = 0;
    const Poll interrupt_once = [&] {
      if (++polls == 1) throw PollInterrupt{};
    };
    options.threads = threads;
    Writer writer(default_engine(), options, interrupt_once);
    std::string packed;
    EXPECT_THROW(writer.write(text, packed), PollInterrupt) << threads;
    writer.finish(packed);
    EXPECT_TRUE(packed == expected) << threads << " threads, writing";

    polls = 0;
    Reader reader(default_engine(), ReadOptions{threads, true}, interrupt_once);
    std::string out;
    reader.feed(expected);
    bool interrupted = false;
    for (bool done = false; !done;) {
      try {
        while (reader.step(out)) {
        }
        reader.finish(out);
        done = true;
      } catch (const PollInterrupt&) {
        interrupted = true;
      }
    }
    EXPECT_TRUE(interrupted) << threads << " threads: the poll never ran while reading";
    EXPECT_TRUE(out == text) << threads << " threads, reading: " << out.size() << " bytes";
  }
}
