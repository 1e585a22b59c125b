// Hostile inputs: short raw streams and .brx files that demand much more
// work or memory than their size suggests, written byte for byte so that
// the fixtures of tests/fixtures/hostile can be made again and checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace brevix_test::hostile {

// Raw streams.
// Declares 2^28 - 1 tokens and holds nothing else: `ff ff ff 7f`.
std::string huge_token_count();
// `count` tokens of no bytes: one empty literal word with an empty spacing,
// copied count - 1 times by one back-reference.
std::string empty_tokens(uint32_t count);
// `count` tokens of one byte, 'x', made the same way.
std::string one_byte_tokens(uint32_t count);
// A literal 'x', `copies` back-references of no tokens, then a literal 'y':
// two tokens of text for as much work as a reader spends on the copies.
std::string copies_of_no_tokens(uint32_t copies);
// A token "x " copied by back-references that double the tokens each time,
// declaring `count` tokens: twice as many bytes as the declared tokens.
std::string doubling_copies(uint32_t count);

// .brx records, laid out as docs/format.md says, checks included.
std::string brx_header(uint32_t frame_size, uint64_t fingerprint, bool embedded_assets);
std::string brx_asset_record(uint32_t raw_size, std::string_view stored);
std::string brx_frame(bool stored, uint32_t original_size, std::string_view data,
                      uint64_t text_checksum);
std::string brx_end(uint64_t frames, uint64_t content_size, uint64_t content_checksum);
uint64_t xxh64(std::string_view bytes);
std::string zlib_compress(std::string_view raw);

// Whole .brx files.
// One frame of `frame_size` bytes of text (at most 64 MiB) that holds
// nothing but tokens of no bytes.
std::string brx_frame_of_empty_tokens(uint64_t fingerprint, uint32_t frame_size);
// `frames` frames, each `frame_size` bytes of 'x' as one-byte tokens.
std::string brx_frames_of_one_byte_tokens(uint64_t fingerprint, uint32_t frame_size,
                                          uint32_t frames);
// `frames` stored frames of one byte each.
std::string brx_one_byte_frames(uint64_t fingerprint, uint32_t frames);
// Embedded assets of 64 MiB that declare 16,777,184 empty word-list
// entries, stored in about 65 KB.
std::string brx_asset_entry_bomb(uint64_t fingerprint);
// A member whose frame declares more text than the header's frame size.
std::string brx_frame_over_the_frame_size(uint64_t fingerprint);
// Asset bytes of `raw_size` bytes (at least 8 KiB) of a sound engine: 32
// word-list entries, the first a run of 'a' that fills the size and ends in
// `tag`, so that every tag gives other assets and another fingerprint. Its
// engine takes several times `raw_size` in memory; zlib stores it in about
// a thousandth of that.
std::string large_assets(uint32_t raw_size, uint32_t tag);
// A member that carries `raw_assets` (naming their fingerprint) and holds
// `text` in one stored frame.
std::string brx_member_with_assets(std::string_view raw_assets, std::string_view text);

// `base` (an engine without a primer) primed with the stream `primer`: its
// asset record, an engine file holding it, and a .brx member that embeds it
// (and no frame). Written byte for byte, so the primer need not decode.
std::string assets_with_primer(const brevix::Engine& base, std::string_view primer);
std::string engine_file_with_primer(const brevix::Engine& base, std::string_view primer);
std::string brx_with_primer(const brevix::Engine& base, std::string_view primer);

struct Fixture {
  std::string name;
  std::string bytes;
};
// The committed fixtures, for the engine fingerprint `fingerprint` (the
// embedded defaults').
std::vector<Fixture> fixtures(uint64_t fingerprint);
// Seeds for the engine-file fuzzer: engine files on a short word list (a
// few kilobytes), with a primer that decodes and with one of a million
// copies of no tokens.
std::vector<Fixture> engine_file_seeds();

}  // namespace brevix_test::hostile
