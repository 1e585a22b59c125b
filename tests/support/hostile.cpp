/*
 * Builds packed streams, containers and engine files byte by byte, many with sizes or counts that
 * are extreme or disagree with their contents. Token streams come from StreamWriter; a container
 * is a header, an optional asset record, any frames and an end record, joined in that order. Each
 * of those records closes with a checksum of its own fields, so even an odd value sits under a
 * matching checksum. The fingerprint in the header is either passed in or computed from the assets
 * being embedded.
 */
#include "hostile.h"

#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "adaptive_moe.h"
#include "asset_loader.h"
#include "asset_record.h"
#include "codec.h"
#include "engine.h"
#include "stream_writer.h"

namespace brevix_test::hostile {
namespace {

// Appends the low bytes of v, least significant first: 0x0102 in 4 bytes gives 02 01 00 00. Higher
// bytes are dropped without notice, and bytes must not exceed 8, the width of v.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// The checksum covers what the record holds at this moment, so call it after the last field and
// before appending any payload.
void close_record(std::string& record) {
  put_le(record, XXH32(record.data(), record.size(), 0), 4);
}

std::string as_string(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One literal and one copy at distance 1 stand for any count: each copied token repeats the one
// just before it, so the stream stays tiny while count grows.
std::string repeated_token(std::string_view word, uint32_t count) {
  StreamWriter writer;
  writer.literal_word(word, "");
  if (count > 1) writer.back_reference(1, static_cast<int>(count - 1));
  return as_string(writer.packed(count));
}

constexpr uint32_t ENTRY_BOMB_ENTRIES = 16777184;
constexpr uint32_t MAX_ASSET_SIZE = 64u << 20;
// Enough copies of no tokens to cost a reader that follows them a
// measurable time, in about a kilobyte.
constexpr uint32_t COPIES_OF_NO_TOKENS = 1000000;

uint64_t primed_fingerprint(const brevix::Engine& base, std::string_view primer) {
  return brevix::asset_fingerprint(base.vocab, base.router, primer);
}

}  // namespace

// Each copy has length 0, so however many there are, the stream declares just two tokens, x and y.
std::string copies_of_no_tokens(uint32_t copies) {
  StreamWriter writer;
  writer.literal_word("x", "");
  for (uint32_t k = 0; k < copies; ++k) writer.back_reference(1, 0);
  writer.literal_word("y", "");
  return as_string(writer.packed(2));
}

// Each copy repeats everything so far, and the last is trimmed to land on count. For 5 tokens the
// copies add 1, 2 and 1, giving 2, 4 and 5; 1u << 26 tokens take 26 copies.
std::string doubling_copies(uint32_t count) {
  StreamWriter writer;
  writer.literal_word("x", " ");
  for (uint32_t tokens = 1; tokens < count; tokens *= 2)
    writer.back_reference(static_cast<int>(tokens),
                          static_cast<int>(std::min(tokens, count - tokens)));
  return as_string(writer.packed(count));
}

std::string huge_token_count() { return std::string("\xff\xff\xff\x7f", 4); }
std::string empty_tokens(uint32_t count) { return repeated_token("", count); }
std::string one_byte_tokens(uint32_t count) { return repeated_token("x", count); }

uint64_t xxh64(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

std::string zlib_compress(std::string_view raw) {
  // compressBound gives the worst case for the buffer; compress2 then overwrites size with the
  // real length, to which the string is cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib could not compress");
  out.resize(size);
  return out;
}

std::string brx_header(uint32_t frame_size, uint64_t fingerprint, bool embedded_assets) {
  std::string r =
      "\xB7"
      "BRX";
  r.push_back(1);
  r.push_back(embedded_assets ? 1 : 0);
  put_le(r, frame_size, 4);
  put_le(r, fingerprint, 8);
  close_record(r);
  return r;
}

// raw_size is written as given, not checked against stored. The checksum closes the two sizes
// only; the stored bytes follow it.
std::string brx_asset_record(uint32_t raw_size, std::string_view stored) {
  std::string r;
  put_le(r, raw_size, 4);
  put_le(r, stored.size(), 4);
  close_record(r);
  return r.append(stored);
}

std::string brx_frame(bool stored, uint32_t original_size, std::string_view data,
                      uint64_t text_checksum) {
  std::string r;
  // The first byte tells records apart: 2 for stored data, 1 for packed data, and 0 for the end
  // record in brx_end.
  r.push_back(stored ? 2 : 1);
  put_le(r, original_size, 4);
  put_le(r, data.size(), 4);
  put_le(r, text_checksum, 8);
  close_record(r);
  return r.append(data);
}

std::string brx_end(uint64_t frames, uint64_t content_size, uint64_t content_checksum) {
  std::string r;
  r.push_back(0);
  put_le(r, frames, 8);
  put_le(r, content_size, 8);
  put_le(r, content_checksum, 8);
  close_record(r);
  return r;
}

// The frame declares frame_size bytes of text and as many tokens, yet every token is empty, so the
// tokens yield no text at all.
std::string brx_frame_of_empty_tokens(uint64_t fingerprint, uint32_t frame_size) {
  // No text has these checksums; no decoder gets far enough to compare.
  return brx_header(frame_size, fingerprint, false) +
         brx_frame(false, frame_size, empty_tokens(frame_size), xxh64("")) +
         brx_end(1, frame_size, xxh64(""));
}

std::string brx_frames_of_one_byte_tokens(uint64_t fingerprint, uint32_t frame_size,
                                          uint32_t frames) {
  const std::string text(frame_size, 'x');
  const std::string frame = brx_frame(false, frame_size, one_byte_tokens(frame_size), xxh64(text));
  // Hashing the text frame by frame gives the checksum of the whole content without ever holding
  // it: memory for the text stays at one frame.
  XXH64_state_t* content = XXH64_createState();
  XXH64_reset(content, 0);
  std::string out = brx_header(frame_size, fingerprint, false);
  for (uint32_t k = 0; k < frames; ++k) {
    out += frame;
    XXH64_update(content, text.data(), text.size());
  }
  // Widened before multiplying, since 64 frames of 64 MiB already reach 2^32 and would wrap to 0
  // in 32 bits.
  out += brx_end(frames, uint64_t{frame_size} * frames, XXH64_digest(content));
  XXH64_freeState(content);
  return out;
}

// Each one-byte text costs a 21-byte frame head, so record handling outweighs the content: 3
// frames make 66 bytes between header and end.
std::string brx_one_byte_frames(uint64_t fingerprint, uint32_t frames) {
  const std::string frame = brx_frame(true, 1, "x", xxh64("x"));
  std::string out = brx_header(1u << 10, fingerprint, false);
  out.reserve(out.size() + size_t{frames} * frame.size() + 64);
  for (uint32_t k = 0; k < frames; ++k) out += frame;
  return out + brx_end(frames, frames, xxh64(std::string(frames, 'x')));
}

std::string brx_asset_entry_bomb(uint64_t fingerprint) {
  // The entry count, every entry of length 0, then a router of the right
  // size field but cut short by the raw size limit.
  std::string raw;
  raw.reserve(MAX_ASSET_SIZE);
  put_le(raw, ENTRY_BOMB_ENTRIES, 4);
  // Each entry is just a zero length field of 4 bytes. With the count and the two router
  // dimensions this fills 67108748 of the 67108864 bytes, leaving 116 where 32 by 32 cells of 4
  // bytes need 4096.
  raw.resize(raw.size() + size_t{ENTRY_BOMB_ENTRIES} * 4, '\0');
  put_le(raw, 32, 4);
  put_le(raw, 32, 4);
  raw.resize(MAX_ASSET_SIZE, '\0');
  return brx_header(1u << 20, fingerprint, true) +
         brx_asset_record(MAX_ASSET_SIZE, zlib_compress(raw)) + brx_end(0, 0, xxh64(""));
}

// The header announces frames of 1024 bytes and the frame holds 2048; sizes and checksums
// otherwise agree, so the frame size is the one rule broken.
std::string brx_frame_over_the_frame_size(uint64_t fingerprint) {
  const std::string text(2048, 'x');
  return brx_header(1024, fingerprint, false) + brx_frame(true, 2048, text, xxh64(text)) +
         brx_end(1, 2048, xxh64(text));
}

// base must have no primer of its own, as the length and bytes are simply appended.
std::string assets_with_primer(const brevix::Engine& base, std::string_view primer) {
  // An unprimed engine's plain asset record followed by a primer's length
  // and bytes is a primed engine's.
  std::string assets = brevix::plain_asset_bytes(base);
  put_le(assets, primer.size(), 4);
  return assets.append(primer);
}

// Unlike brx_with_primer, which compresses the same assets, this stores them raw. The closing
// checksum is taken over everything before it.
std::string engine_file_with_primer(const brevix::Engine& base, std::string_view primer) {
  const std::string assets = assets_with_primer(base, primer);
  std::string out(
      "\xB7"
      "BRE");
  out.push_back(1);     // version
  out.append(3, '\0');  // flags, reserved
  put_le(out, primed_fingerprint(base, primer), 8);
  put_le(out, assets.size(), 8);
  out += assets;
  put_le(out, xxh64(out), 8);
  return out;
}

std::string brx_with_primer(const brevix::Engine& base, std::string_view primer) {
  const std::string assets = assets_with_primer(base, primer);
  return brx_header(1u << 20, primed_fingerprint(base, primer), true) +
         brx_asset_record(static_cast<uint32_t>(assets.size()), zlib_compress(assets)) +
         brx_end(0, 0, xxh64(""));
}

// Uses a small word list to keep the files short. The first primer is a real text packed by the
// same base engine, the second a stream of empty copies.
std::vector<Fixture> engine_file_seeds() {
  std::string words;
  for (const char* w : {"log", "line", "error", "request", "served", "in", "ms", "user"})
    words += std::string(w) + "\n";
  std::ostringstream loader_lines;
  const brevix::EngineRef base = brevix::make_engine(partition_wordlist(words, loader_lines),
                                                     brevix::default_engine()->router);
  const std::vector<uint8_t> primer =
      compress_adaptive_moe(*base, "log line 1: request served in 3 ms\nlog line 2: error\n");
  return {
      {"small_primed_engine.brxe", engine_file_with_primer(*base, as_string(primer))},
      {"primer_of_copies_of_no_tokens.brxe",
       engine_file_with_primer(*base, copies_of_no_tokens(COPIES_OF_NO_TOKENS))},
  };
}

// Builds assets of exactly raw_size bytes: 31 short entries and a router of ones have fixed sizes,
// and the first entry is padded to take up the rest. The tag ends that entry, so different tags
// give different assets of equal size.
std::string large_assets(uint32_t raw_size, uint32_t tag) {
  constexpr uint32_t ENTRIES = 32;
  std::string raw;
  raw.reserve(raw_size);
  put_le(raw, ENTRIES, 4);
  std::string small_entries;
  for (uint32_t k = 1; k < ENTRIES; ++k) {
    std::string entry(1, 'w');
    entry += std::to_string(k);
    put_le(small_entries, entry.size(), 4);
    small_entries += entry;
  }
  std::string router;
  put_le(router, 32, 4);
  put_le(router, 32, 4);
  for (int cell = 0; cell < 32 * 32; ++cell) put_le(router, 1, 4);
  const std::string tail = std::to_string(tag);
  // Everything but the first entry's text: the count, the 208 bytes of short entries, the 4104 of
  // the router and the first length field, 4320 in all. With tag 7 the smallest raw_size is 4322,
  // whose first entry is "a7".
  const size_t rest = 4 + small_entries.size() + router.size() + 4;
  // Must precede the subtraction, which is unsigned and would wrap to a huge length.
  if (raw_size < rest + tail.size() + 1) throw std::invalid_argument("assets too small");
  const size_t first_len = raw_size - rest;
  put_le(raw, first_len, 4);
  raw.append(first_len - tail.size(), 'a');
  raw += tail;
  return raw + small_entries + router;
}

std::string brx_member_with_assets(std::string_view raw_assets, std::string_view text) {
  // Loading the assets yields the fingerprint that the header needs, so raw_assets must be
  // loadable. The text should fit the 1024-byte frame size declared below.
  const uint64_t fingerprint = brevix::engine_from_asset_bytes(raw_assets)->fingerprint;
  return brx_header(1u << 10, fingerprint, true) +
         brx_asset_record(static_cast<uint32_t>(raw_assets.size()), zlib_compress(raw_assets)) +
         brx_frame(true, static_cast<uint32_t>(text.size()), text, xxh64(text)) +
         brx_end(1, text.size(), xxh64(text));
}

// Pairs file names with contents; the fingerprint goes only into the container files, as raw
// streams carry none. The two 64 MiB cases sit exactly on that size and one token past it.
std::vector<Fixture> fixtures(uint64_t fingerprint) {
  return {
      {"raw_huge_token_count.bvx", huge_token_count()},
      {"raw_empty_tokens.bvx", empty_tokens(1u << 26)},
      {"raw_one_byte_tokens_64mib.bvx", one_byte_tokens(1u << 26)},
      {"raw_one_byte_tokens_past_64mib.bvx", one_byte_tokens((1u << 26) + 1)},
      {"brx_frame_of_empty_tokens.brx", brx_frame_of_empty_tokens(fingerprint, 64u << 20)},
      {"brx_asset_entry_bomb.brx", brx_asset_entry_bomb(fingerprint)},
      {"brx_frame_over_the_frame_size.brx", brx_frame_over_the_frame_size(fingerprint)},
      {"raw_copies_of_no_tokens.bvx", copies_of_no_tokens(COPIES_OF_NO_TOKENS)},
      {"raw_doubling_copies.bvx", doubling_copies(1u << 26)},
  };
}

}  // namespace brevix_test::hostile
