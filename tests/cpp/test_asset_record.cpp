// The two forms of an engine's asset bytes: the compact form rebuilds the
// very engine it was written from (same entries in the same order, router,
// primer and fingerprint), the plain form that earlier releases wrote still
// loads, engine files and .brx members say by their version which form they
// hold, and a compact record cannot make a small input demand much work.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "asset_loader.h"
#include "asset_record.h"
#include "brx.h"
#include "engine.h"
#include "engine_file.h"
#include "engine_training.h"
#include "hostile.h"

using namespace brevix;
namespace hostile = brevix_test::hostile;

namespace {

// A stream without a buffer is in a failed state, so whatever is written to it is dropped. The
// object is static because callers get a reference that has to outlive the call.
std::ostream& quiet() {
  static std::ostream discard(nullptr);
  return discard;
}

// Log lines of a made-up service: names outside the English list, and
// words of it in another order.
std::string log_text(uint32_t seed, int lines) {
  // The standard fixes the numbers mt19937 gives for a seed, and the plain remainder below avoids
  // library distributions, which may differ between platforms. One seed therefore means one text
  // everywhere.
  std::mt19937 rng(seed);
  static const char* const WORDS[] = {"GET",    "/api/v2/orders", "status=200", "kestrel-3",
                                      "ERROR",  "timeout",        "retrying",   "upstream",
                                      "quokka", "latency_ms=12",  "handled",    "request"};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    // Each line has eight words: seven followed by a space, the last by the line feed.
    for (int w = 0; w < 8; ++w) out += std::string(WORDS[rng() % 12]) + (w < 7 ? " " : "\n");
  }
  return out;
}

// Trains on 40 texts of 30 lines, from seeds 0 to 39. expect_same_engine compresses a text of seed
// 99, which is not among them. A primer_size of 0 asks for an engine without a primer.
EngineRef trained(EngineTrainingOptions::English english, uint32_t primer_size) {
  std::vector<std::string> samples;
  for (uint32_t s = 0; s < 40; ++s) samples.push_back(log_text(s, 30));
  EngineTrainingOptions options;
  options.english = english;
  options.primer_size = primer_size;
  return train_engine({samples.begin(), samples.end()}, options);
}

// An engine no word list gives: entries of the embedded vocabulary out of
// their order, an entry twice, an empty entry, bytes of every kind and a
// router of its own, as plain asset bytes may hold them.
EngineRef unusual_engine() {
  const EngineRef base = default_engine();
  VocabData vocab;
  // Entries 500 to 599 go in ascending order, then 300 down to 201 in descending order, so the
  // first 200 slots hold embedded entries in two directions.
  for (size_t g = 500; g < 600; ++g) vocab.vocab.emplace_back(base->vocab.entry(g));
  for (size_t g = 300; g > 200; --g) vocab.vocab.emplace_back(base->vocab.entry(g));
  vocab.vocab.emplace_back("");
  // Entry 550 already stands in slot 50, so slot 201 repeats it.
  vocab.vocab.emplace_back(base->vocab.entry(550));
  // The length 8 is needed because the first byte is a NUL, at which a plain C string would end.
  // None of the bytes is a line feed, which would rule out the compact form.
  vocab.vocab.emplace_back(std::string("\0\t\r\xff\xc3\xa9 x", 8));
  // Pads the 203 entries so far with "w203" to "w223". That makes 224, a multiple of 32, which
  // divides evenly into 32 experts of 7 entries.
  while (vocab.vocab.size() % 32 != 0)
    vocab.vocab.push_back("w" + std::to_string(vocab.vocab.size()));
  // For a repeated entry the later slot wins: the text of embedded entry 550 maps to 201, not to
  // 50.
  for (size_t i = 0; i < vocab.vocab.size(); ++i)
    vocab.vocab_to_idx.insert_or_assign(vocab.vocab[i], static_cast<int>(i));
  vocab.expert_count = 32;
  vocab.expert_size = static_cast<int>(vocab.vocab.size() / 32);
  TransitionMatrix router = base->router;
  // A negative cell and one near the top of a 32-bit int check that router values survive both
  // forms with their sign and full width.
  router[3][4] = -7;
  router[0][0] = 2000000000;
  return make_engine(vocab, std::move(router));
}

struct NamedEngine {
  const char* name;
  EngineRef engine;
};

// The list is built once, on the first call, because three of its engines have to be trained. Its
// order matters: other tests take engines()[1] as the engine trained with the English list and a
// primer, so new engines belong at the end.
const std::vector<NamedEngine>& engines() {
  using English = EngineTrainingOptions::English;
  static const std::vector<NamedEngine> all = {
      {"embedded", default_engine()},
      {"trained with the English list", trained(English::ALWAYS, 8u << 10)},
      {"trained without it", trained(English::NEVER, 8u << 10)},
      {"trained without a primer", trained(English::ALWAYS, 0)},
      {"unusual entries and router", unusual_engine()},
  };
  return all;
}

// The sizes are asserted rather than expected because the loop below reads b at each index of a. A
// failed assertion leaves only this helper; the calling test goes on with its next engine.
void expect_same_engine(const Engine& a, const Engine& b, const char* name) {
  EXPECT_EQ(a.fingerprint, b.fingerprint) << name;
  ASSERT_EQ(a.vocab.size(), b.vocab.size()) << name;
  for (size_t g = 0; g < a.vocab.size(); ++g) ASSERT_EQ(a.vocab.entry(g), b.vocab.entry(g)) << name;
  EXPECT_EQ(a.router, b.router) << name;
  EXPECT_EQ(a.primer_stream, b.primer_stream) << name;
  // Equal fields should also mean equal behaviour, so both engines compress one text, which mixes
  // the log words with ordinary English, and the packed bytes must match.
  const std::string text = log_text(99, 20) + "The quick brown fox, said the night.\n";
  EXPECT_EQ(compress_adaptive_moe(a, text), compress_adaptive_moe(b, text)) << name;
}

// The plain record as earlier releases wrote it, spelled out here on its
// own rather than by the function under test.
std::string old_plain_record(const Engine& engine) {
  // Record layout: the entry count, each entry as its length and bytes, the two router dimensions,
  // the router cells row by row, then an optional primer with its length.
  std::string out;
  // Writes the low byte first whatever the machine's own byte order: 1000, or 0x3E8, becomes E8 03
  // 00 00. A router cell of -7 is cast to unsigned and becomes F9 FF FF FF.
  const auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  };
  u32(static_cast<uint32_t>(engine.vocab.size()));
  for (size_t g = 0; g < engine.vocab.size(); ++g) {
    u32(static_cast<uint32_t>(engine.vocab.entry(g).size()));
    out += engine.vocab.entry(g);
  }
  u32(32);
  u32(32);
  for (const auto& row : engine.router)
    for (int cell : row) u32(static_cast<uint32_t>(cell));
  // An engine without a primer gets no length field either, so its record ends right after the
  // last router cell.
  if (!engine.primer_stream.empty()) {
    u32(static_cast<uint32_t>(engine.primer_stream.size()));
    out += engine.primer_stream;
  }
  return out;
}

std::string old_engine_file(const Engine& engine) {
  const std::string assets = old_plain_record(engine);
  // The literal is split because a hex escape takes in every hex digit that follows it: joined up,
  // the B of "BRE" would become part of the escape. The fifth byte is the file's version.
  std::string out(
      "\xB7"
      "BRE\x01",
      5);
  // Three zero bytes bring the header to eight; the fingerprint and the asset size follow, eight
  // bytes each, so the assets start at offset 24.
  out.append(3, '\0');
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(engine.fingerprint >> (8 * k)));
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(uint64_t{assets.size()} >> (8 * k)));
  out += assets;
  // The checksum covers everything before it, header included, so it has to be computed before its
  // own bytes are appended.
  const uint64_t check = XXH64(out.data(), out.size(), 0);
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(check >> (8 * k)));
  return out;
}

// A .brx member as earlier releases wrote it with --embed-assets: version
// 1, the plain record deflated, and one stored frame.
std::string old_brx_member(const Engine& engine, const std::string& text) {
  const std::string record = old_plain_record(engine);
  // The asset record states the size before deflating next to the deflated bytes. One frame holds
  // the whole text, which is why the frame and the end record carry the same text hash.
  return hostile::brx_header(1u << 20, engine.fingerprint, true) +
         hostile::brx_asset_record(static_cast<uint32_t>(record.size()),
                                   hostile::zlib_compress(record)) +
         hostile::brx_frame(true, static_cast<uint32_t>(text.size()), text, hostile::xxh64(text)) +
         hostile::brx_end(1, text.size(), hostile::xxh64(text));
}

}  // namespace

TEST(AssetRecord, CompactFormRebuildsTheVeryEngineOfEveryKind) {
  for (const NamedEngine& e : engines()) {
    // Asserted first because asset_bytes falls back to the plain form for an engine the compact
    // form cannot hold, and the comparison below would then test the wrong form.
    ASSERT_TRUE(compact_form_holds(*e.engine)) << e.name;
    const std::string bytes = asset_bytes(*e.engine);
    EXPECT_EQ(asset_form(bytes), AssetForm::compact) << e.name;
    expect_same_engine(*e.engine, *engine_from_asset_bytes(bytes), e.name);
  }
}

TEST(AssetRecord, PlainRecordsOfEarlierReleasesStillLoad) {
  for (const NamedEngine& e : engines()) {
    const std::string old = old_plain_record(*e.engine);
    // The comparison is byte for byte, so a change to the plain writer shows up here even if the
    // reader was changed along with it.
    EXPECT_EQ(plain_asset_bytes(*e.engine), old) << e.name;
    EXPECT_EQ(asset_form(old), AssetForm::plain) << e.name;
    expect_same_engine(*e.engine, *engine_from_asset_bytes(old), e.name);
  }
}

TEST(AssetRecord, AnEntryHoldingALineFeedKeepsThePlainForm) {
  VocabData vocab = partition_wordlist("alpha\nbeta\n", quiet());
  // Slot 60 must exist, so this relies on partition_wordlist returning more than 60 entries for a
  // list of two words.
  vocab.vocab[60] = "two\nlines";
  // Assigning over the old index would leave the replaced word still pointing at slot 60, so the
  // index is emptied and rebuilt.
  vocab.vocab_to_idx.clear();
  for (size_t i = 0; i < vocab.vocab.size(); ++i)
    vocab.vocab_to_idx.insert_or_assign(vocab.vocab[i], static_cast<int>(i));
  const EngineRef engine = make_engine(vocab, default_engine()->router);
  // Compact literals are stored as lines of text, so an entry with a line feed inside would come
  // back as two entries. The plain form stores lengths and has no such limit.
  EXPECT_FALSE(compact_form_holds(*engine));
  const std::string bytes = asset_bytes(*engine);
  EXPECT_EQ(asset_form(bytes), AssetForm::plain);
  expect_same_engine(*engine, *engine_from_asset_bytes(bytes), "entry with a line feed");
  EXPECT_EQ(engine_file_bytes(*engine)[4], 1) << "an engine file of plain assets is version 1";
}

// What users rely on: the embedded engine costs a .brx file next to
// nothing, and a trained engine's file is a fraction of its plain record.
TEST(AssetRecord, CompactAssetsAreSmall) {
  WriteOptions with_assets;
  with_assets.embed_assets = true;
  // Both members hold the same empty text under the same engine and differ only in embed_assets,
  // so the difference in size is what the assets cost.
  const size_t embedded_cost = compress_container("", default_engine(), with_assets).size() -
                               compress_container("", default_engine(), WriteOptions{}).size();
  EXPECT_LT(embedded_cost, 64u) << "the embedded engine's assets in a .brx member";
  const EngineRef engine = engines()[1].engine;
  // The learned entries and the primer are what is left to carry.
  EXPECT_LT(engine_file_bytes(*engine).size() * 4, plain_asset_bytes(*engine).size());
}

TEST(EngineFileForms, OldAndNewFilesLoadAndTheirVersionNamesTheirForm) {
  for (const NamedEngine& e : engines()) {
    const std::string now = engine_file_bytes(*e.engine);
    EXPECT_EQ(now[4], 2) << e.name;
    expect_same_engine(*e.engine, *engine_from_file_bytes(now, "new.brxe"), e.name);
    expect_same_engine(*e.engine, *engine_from_file_bytes(old_engine_file(*e.engine), "old.brxe"),
                       e.name);
  }
}

TEST(EngineFileForms, AVersionThatDoesNotMatchItsAssetsIsRefused) {
  const Engine& engine = *engines()[1].engine;
  // Version 1 with compact assets, version 2 with plain ones; checksums
  // made right, so the mismatch is what fails.
  const auto reversioned = [](std::string file, char version) {
    // The version byte is changed first, then the old 8-byte checksum is cut off and a new one
    // computed over the rest. The lambda works on its own copy of the file.
    file[4] = version;
    file.resize(file.size() - 8);
    const uint64_t check = XXH64(file.data(), file.size(), 0);
    for (int k = 0; k < 8; ++k) file.push_back(static_cast<char>(check >> (8 * k)));
    return file;
  };
  for (const std::string& file :
       {reversioned(engine_file_bytes(engine), 1), reversioned(old_engine_file(engine), 2)}) {
    try {
      engine_from_file_bytes(file, "x.brxe");
      ADD_FAILURE() << "accepted version " << int{file[4]};
    } catch (const AssetError& e) {
      // The message is checked as well as the type, because a bad checksum or a damaged record
      // could also end in an AssetError and hide that the version rule was not reached.
      EXPECT_NE(std::string(e.what()).find("not in the form version"), std::string::npos)
          << e.what();
    }
  }
}

// Version 3 holds either asset form (their first bytes tell them apart), so
// every new member takes it; members of versions 1 and 2 are still read.
TEST(BrxForms, EveryNewMemberTakesVersion3AndOldMembersAreRead) {
  const std::string text = log_text(5, 50);
  WriteOptions with_assets;
  with_assets.embed_assets = true;
  for (const NamedEngine& e : engines()) {
    const std::string plain = compress_container(text, e.engine, WriteOptions{});
    EXPECT_EQ(plain[4], 3) << e.name << ": a member without assets";
    const std::string embedded = compress_container(text, e.engine, with_assets);
    EXPECT_EQ(embedded[4], 3) << e.name;
    // The reader is handed the default engine, not the one that wrote the member, so for the other
    // engines the text can only come back through the embedded assets.
    EXPECT_EQ(decompress_container(embedded, default_engine(), 1), text) << e.name;
    EXPECT_EQ(decompress_container(old_brx_member(*e.engine, text), default_engine(), 1), text)
        << e.name << ": an old member";
  }
}

TEST(BrxForms, AVersionThatDoesNotMatchItsAssetsIsRefused) {
  const Engine& engine = *engines()[1].engine;
  const std::string text = "a few words\n";
  const auto frame_and_end =
      hostile::brx_frame(true, static_cast<uint32_t>(text.size()), text, hostile::xxh64(text)) +
      hostile::brx_end(1, text.size(), hostile::xxh64(text));
  const auto with_version = [](std::string member, uint8_t version) {
    // Takes a bare header: byte 4 is the version, and bytes 18 to 21 hold the XXH32 of the 18
    // bytes before them, low byte first. It is recomputed so that the header check passes and the
    // version rule is reached.
    member[4] = static_cast<char>(version);
    const uint32_t check = XXH32(member.data(), 18, 0);
    for (int k = 0; k < 4; ++k) member[18 + k] = static_cast<char>(check >> (8 * k));
    return member;
  };
  // Read as a plain record, the compact form's first bytes B7 42 52 41 are an entry count of
  // 1095910071. That is why the version 1 case below is refused for too many entries and not for
  // its form.
  const std::string compact = asset_bytes(engine);
  const std::string plain = old_plain_record(engine);
  // The case without assets names the default engine's fingerprint, the same engine that is passed
  // to decompress_container, so a missing engine cannot be the reason for its refusal.
  const struct {
    const char* name;
    std::string member;
    const char* expected;
  } cases[] = {
      {"version 1 holding compact assets",
       hostile::brx_header(1u << 20, engine.fingerprint, true) +
           hostile::brx_asset_record(static_cast<uint32_t>(compact.size()),
                                     hostile::zlib_compress(compact)) +
           frame_and_end,
       "word-list entries, more than the 1048576"},
      {"version 2 holding plain assets",
       with_version(hostile::brx_header(1u << 20, engine.fingerprint, true), 2) +
           hostile::brx_asset_record(static_cast<uint32_t>(plain.size()),
                                     hostile::zlib_compress(plain)) +
           frame_and_end,
       "a version 2 member holds assets that are not in the compact form"},
      {"version 2 without assets",
       with_version(hostile::brx_header(1u << 20, default_engine()->fingerprint, false), 2) +
           frame_and_end,
       "version 2 without embedded assets"},
  };
  for (const auto& c : cases) {
    try {
      decompress_container(c.member, default_engine(), 1);
      ADD_FAILURE() << "accepted: " << c.name;
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

namespace {

// A compact record written field by field, so that each field can be set
// to what no writer writes.
struct CompactFields {
  uint8_t form = 2;
  uint8_t flags = 0;
  uint64_t entries = 64;
  // Kept apart from the size of the pieces list, so that a record can declare more pieces than it
  // holds.
  uint64_t piece_count = 1;
  // literals, gap, run length of each piece
  std::vector<std::array<uint64_t, 3>> pieces = {{64, 0, 0}};
  // Since 0 stands for the real size, a declared size of 0 cannot be written through this field;
  // stream_size uses UINT64_MAX as its marker and can declare 0.
  uint64_t text_size = 0;  // 0: the literal text's own size
  std::string literal_text;
  std::string stream;                 // empty: the literal text coded
  uint64_t stream_size = UINT64_MAX;  // UINT64_MAX: the stream's own size
  // Router kind 0 is a single byte with no cells after it, as the baseline record shows by
  // loading.
  std::string router = std::string(1, '\0');
  std::string tail = std::string(1, '\0');  // primer size and primer
};

// Seven bits a byte, lowest first, with the top bit set on all but the last byte: 1000 becomes E8
// 07, and 0 is one zero byte. It takes 64 bits so that tests can write numbers past the 32-bit
// limit.
std::string varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "entry" + std::to_string(i) + "\n";
  return text;
}

// Fills in what a test left unset, then writes the fields in record order. The literal text is
// coded with the default engine. A test that sets its own stream still gets the text size of
// literal_text, unless it sets that too.
std::string compact_record(CompactFields f) {
  if (f.literal_text.empty()) f.literal_text = lines(64);
  if (f.stream.empty()) {
    const std::vector<uint8_t> packed = compress_adaptive_moe(*default_engine(), f.literal_text);
    f.stream.assign(packed.begin(), packed.end());
  }
  std::string out(
      "\xB7"
      "BRA",
      4);
  out.push_back(static_cast<char>(f.form));
  out.push_back(static_cast<char>(f.flags));
  out += varint(f.entries) + varint(f.piece_count);
  for (const auto& p : f.pieces) out += varint(p[0]) + varint(p[1]) + varint(p[2]);
  out += varint(f.text_size != 0 ? f.text_size : f.literal_text.size());
  out += varint(f.stream_size != UINT64_MAX ? f.stream_size : f.stream.size());
  return out + f.stream + f.router + f.tail;
}

}  // namespace

TEST(AssetRecord, TheFieldGeneratorWritesARecordThatLoads) {
  // The baseline of the refusals below: 64 literal entries.
  const EngineRef engine = engine_from_asset_bytes(compact_record({}));
  ASSERT_EQ(engine->vocab.size(), 64u);
  // The last entry is right only if the literal text was split at each of the line feeds before
  // it.
  EXPECT_EQ(engine->vocab.entry(63), "entry63");
}

// Every field that declares a size or a count, set beyond what the record
// can hold, is refused naming the field's rule, and before the work it
// would ask for: a literal stream that would not decode shows that the
// refusal came before decoding it.
TEST(HostileAssetRecords, DeclaredSizesAndCountsAreRefusedBeforeTheWork) {
  // The damaged-records test below feeds these same bytes with sound sizes and expects "literal
  // text does not decode", so any other message here means the decoder was not reached.
  const std::string undecodable(40, '\xFF');
  const auto with = [](auto edit) {
    CompactFields f;
    edit(f);
    return compact_record(f);
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"an entry count past the index limit", with([&](CompactFields& f) {
         // 1048608 is a multiple of 32, so only the index limit can refuse it.
         f.entries = (1u << 20) + 32;
         f.stream = undecodable;
       }),
       "1048608 word-list entries, more than the 1048576"},
      {"an entry count not a multiple of 32", with([&](CompactFields& f) { f.entries = 63; }),
       "impossible word count"},
      {"a piece count past the bytes present", with([&](CompactFields& f) {
         f.piece_count = 1000000;
         f.stream = undecodable;
       }),
       "impossible piece count"},
      {"a run past the embedded vocabulary", with([&](CompactFields& f) {
         // With no run before it, the gap counts from the start of the vocabulary: 63000 + 41 =
         // 63041, one past its 63040 entries.
         f.pieces = {{64, 63000, 41}};
         f.stream = undecodable;
       }),
       "beyond the embedded vocabulary's 63040"},
      {"a gap of 2^32 - 1 to a run", with([&](CompactFields& f) {
         // Gap plus run is 2^32, which would wrap to 0 in 32-bit arithmetic and look like a run
         // within range.
         f.pieces = {{64, 0xFFFFFFFF, 1}};
         f.stream = undecodable;
       }),
       "beyond the embedded vocabulary"},
      {"runs that hold fewer entries than counted", with([&](CompactFields& f) {
         // 1048576 is exactly the index limit, so the count itself passes, but 64 literals and a
         // run of 63040 give 63104 entries at most.
         f.entries = 1u << 20;
         f.pieces = {{64, 0, 63040}};
         f.stream = undecodable;
       }),
       "cannot hold their count of 1048576 entries"},
      {"literal text past 64 MiB", with([&](CompactFields& f) {
         f.text_size = (64u << 20) + 1;
         f.stream = undecodable;
       }),
       "67108865 bytes of literal text, more than the limit of 67108864"},
      {"literal text shorter than its entries' line feeds", with([&](CompactFields& f) {
         // Each of the 64 literal entries needs at least its line feed, so 64 bytes is the least
         // that could hold them.
         f.text_size = 63;
         f.stream = undecodable;
       }),
       "literal text is too short for their entries"},
      {"a literal stream past the end", with([&](CompactFields& f) {
         f.stream_size = 1u << 30;
         f.stream = undecodable;
       }),
       "truncated"},
      {"a primer past the end", with([&](CompactFields& f) { f.tail = varint(1000) + "xyz"; }),
       "truncated"},
      {"a number beyond 32 bits", with([&](CompactFields& f) {
         // 2^35 cut down to 32 bits would be 0, so the reader has to reject the number while
         // reading it.
         f.piece_count = uint64_t{1} << 35;
         f.stream = undecodable;
       }),
       "a number beyond 32 bits"},
  };
  for (const auto& c : cases) {
    try {
      engine_from_asset_bytes(c.bytes);
      ADD_FAILURE() << "accepted: " << c.name;
    } catch (const AssetError& e) {
      EXPECT_EQ(e.asset(), Asset::asset_bytes) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(HostileAssetRecords, DamagedRecordsAreRefusedWithTheirCause) {
  const auto with = [](auto edit) {
    CompactFields f;
    edit(f);
    return compact_record(f);
  };
  // Most of these records have sound sizes, so the fault shows only when the content is read. The
  // text ending in "last\nx" has 64 line feeds, as many as entries, and fails only for the byte
  // after the last one.
  const struct {
    const char* name;
    std::string bytes;
    AssetErrorKind kind;
    const char* expected;
  } cases[] = {
      {"a newer form", with([](CompactFields& f) { f.form = 3; }), AssetErrorKind::limits,
       "the assets are in form 3, but this brevix reads only forms 1 and 2: upgrade brevix"},
      {"unknown flags", with([](CompactFields& f) { f.flags = 1; }), AssetErrorKind::malformed,
       "unknown flags"},
      {"a literal stream that does not decode",
       with([](CompactFields& f) { f.stream = std::string(40, '\xFF'); }),
       AssetErrorKind::malformed, "literal text does not decode"},
      {"literal text of another size than declared", with([](CompactFields& f) {
         // Set here explicitly because compact_record fills in the default text only later; the
         // size would otherwise be 0 + 5. The text has 502 bytes and the record declares 507.
         f.literal_text = lines(64);
         f.text_size = f.literal_text.size() + 5;
       }),
       AssetErrorKind::malformed, "not the "},
      {"literal text of fewer lines than its entries",
       with([](CompactFields& f) { f.literal_text = lines(63); }), AssetErrorKind::malformed,
       "does not hold the entries their pieces name"},
      {"literal text not ending in a line feed",
       with([](CompactFields& f) { f.literal_text = lines(63) + "last\nx"; }),
       AssetErrorKind::malformed, "does not hold the entries their pieces name"},
      {"runs that add fewer entries than counted, the rest already present",
       with([](CompactFields& f) {
         // The embedded vocabulary's first 64 entries, then a run over the
         // same 64: all present, so it adds nothing.
         std::string text;
         for (size_t g = 0; g < 64; ++g)
           text += std::string(default_engine()->vocab.entry(g)) + "\n";
         f.literal_text = text;
         // 96 is a multiple of 32 and below the 64 + 64 entries the piece could give, so it passes
         // the early checks. The run repeats the literals and adds nothing, which leaves 64.
         f.entries = 96;
         f.pieces = {{64, 0, 64}};
       }),
       AssetErrorKind::malformed, "hold 64 entries, not their count of 96"},
      {"an unknown router kind", with([](CompactFields& f) { f.router = "\x02"; }),
       AssetErrorKind::malformed, "unknown router kind"},
      {"a router cut short", with([](CompactFields& f) { f.router = "\x01\x05\x05"; }),
       AssetErrorKind::malformed, "truncated"},
      {"bytes after the primer", with([](CompactFields& f) { f.tail += "x"; }),
       AssetErrorKind::malformed, "end in unknown bytes"},
  };
  for (const auto& c : cases) {
    try {
      engine_from_asset_bytes(c.bytes);
      ADD_FAILURE() << "accepted: " << c.name;
    } catch (const AssetError& e) {
      // The kind separates a record that is sound but needs a newer reader (limits) from one that
      // is damaged (malformed).
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}
