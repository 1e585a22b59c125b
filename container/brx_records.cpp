#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "asset_loader.h"
#include "asset_record.h"
#include "brx.h"
#include "brx_internal.h"
#include "codec.h"
#include "little_endian.h"
#include "parallel.h"
#include "tokenizer.h"

// The container's records: their layout and checks, reading a member's
// and a record's head, the embedded assets, and writing each record. The
// writer (brx_writer.cpp) and the reader (brx_reader.cpp) build on these.

namespace brevix {
namespace brx_internal {

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

constexpr uint8_t FLAG_EMBEDDED_ASSETS = 0x01;
// Version 3: the member is coded with the embedded default assets, whose
// fingerprint the header then leaves out.
constexpr uint8_t FLAG_DEFAULT_ASSETS = 0x02;
constexpr uint8_t KNOWN_FLAGS_V1 = FLAG_EMBEDDED_ASSETS;
constexpr uint8_t KNOWN_FLAGS_V3 = FLAG_EMBEDDED_ASSETS | FLAG_DEFAULT_ASSETS;

// Versions 1 and 2: fixed-size records, each closed by a 4-byte check.
// magic, version, flags, frame size limit, fingerprint, check
constexpr size_t V1_HEADER_SIZE = 4 + 1 + 1 + 4 + 8 + 4;
// raw size, stored size, check
constexpr size_t V1_ASSET_HEAD_SIZE = 4 + 4 + 4;
// kind, original size, packed size, checksum, check
constexpr size_t V1_FRAME_HEAD_SIZE = 1 + 4 + 4 + 8 + 4;
// kind, frame count, content size, content checksum, check
constexpr size_t V1_END_RECORD_SIZE = 1 + 8 + 8 + 8 + 4;

// Version 3: varint sizes, the frame size limit as its base-2 logarithm,
// and a 2-byte check closing each record head.
constexpr uint8_t FRAME_SIZE_LOG2_MIN = 10;  // MIN_FRAME_SIZE
constexpr uint8_t FRAME_SIZE_LOG2_MAX = 26;  // MAX_FRAME_SIZE
constexpr size_t MAX_VARINT_BYTES = 10;

// The largest asset bytes a reader inflates: a word list of a million
// entries of average length is far below it.
constexpr uint32_t MAX_ASSET_SIZE = 64u << 20;

// The check that closes every record of versions 1 and 2: XXH32 of the
// bytes before it.
uint32_t record_check(std::string_view bytes) { return XXH32(bytes.data(), bytes.size(), 0); }

bool record_check_holds(std::string_view record) {
  const size_t body = record.size() - 4;
  return record_check(record.substr(0, body)) == get_le(record, body, 4);
}

// Version 3's check: the low 16 bits of the same XXH32. It guards sizes of
// at most 64 MiB, each checked against its limit too, and text that has a
// 64-bit checksum of its own: damage it misses (one time in 65,536) is
// still bounded in cost and caught when the frame is decoded.
uint16_t short_check(std::string_view bytes) {
  return static_cast<uint16_t>(record_check(bytes) & 0xFFFF);
}

void close_short(std::string& record, size_t record_start) {
  put_le(record, short_check(std::string_view(record).substr(record_start)), 2);
}

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads the fields of a version 3 record head from the input at hand, which
// may end inside it.
class HeadReader {
 public:
  explicit HeadReader(std::string_view bytes) : bytes_(bytes) {}

  // False once a field ran past the input: the head is not whole yet.
  bool whole() const { return whole_; }
  // True once a varint ran past 10 bytes or 64 bits: no writer makes one.
  bool malformed() const { return malformed_; }
  size_t used() const { return pos_; }

  uint64_t fixed(int n) {
    if (malformed_) return 0;
    if (!whole_ || bytes_.size() - pos_ < static_cast<size_t>(n)) {
      whole_ = false;
      return 0;
    }
    const uint64_t v = get_le(bytes_, pos_, n);
    pos_ += static_cast<size_t>(n);
    return v;
  }

  uint64_t varint() {
    uint64_t v = 0;
    for (size_t k = 0; whole_ && !malformed_; ++k) {
      if (pos_ == bytes_.size()) {
        whole_ = false;
        break;
      }
      const auto b = static_cast<uint8_t>(bytes_[pos_++]);
      if (k == MAX_VARINT_BYTES - 1 && b > 1) malformed_ = true;
      v |= uint64_t{b & 0x7Fu} << (7 * k);
      if (b < 0x80) return v;
      if (k == MAX_VARINT_BYTES - 1) malformed_ = true;
    }
    return 0;
  }

  // Reads the check and tells whether it holds for the bytes before it.
  bool check_holds() {
    const size_t body = pos_;
    const uint64_t check = fixed(2);
    return check == short_check(bytes_.substr(0, body));
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  bool whole_ = true;
  bool malformed_ = false;
};

uint64_t text_checksum(std::string_view text) { return XXH64(text.data(), text.size(), 0); }

std::string offset_text(uint64_t offset) { return "offset " + std::to_string(offset); }

// Where a frame lies, for messages: "frame 3 of member 1 at offset 1234".
// Numbers count from 1; the offset is the frame record's, in the input.
std::string frame_place(uint64_t frame, uint64_t member, uint64_t offset) {
  return "frame " + std::to_string(frame) + " of member " + std::to_string(member) + " at " +
         offset_text(offset);
}

std::string hex_byte(uint8_t b) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  return std::string("0x") + DIGITS[b >> 4] + DIGITS[b & 15];
}

void fail(const std::string& what, ErrorKind kind) {
  throw FormatError(kind, ".brx data: " + what);
}

// A frame whose stream is of a newer format is no damage: this brevix is
// too old for it. Anything else wrong with the stream of a frame whose
// record is whole damages the frame.
ErrorKind frame_error_kind(const std::exception& err) {
  const auto* kinded = dynamic_cast<const KindedError*>(&err);
  const bool newer = kinded != nullptr && kinded->error_kind() == ErrorKind::unsupported_version;
  return newer ? ErrorKind::unsupported_version : ErrorKind::damaged;
}

// ---------------------------------------------------------------------------
// Frame data
// ---------------------------------------------------------------------------

// A packed frame's data is one raw packed stream, which names its own
// format by its first bytes: these two functions are the only places that
// code or decode one, so that another stream format joins the container
// here and nowhere else.

// The packed stream of a frame's text, or nothing when the coder finds no
// sound payload (the frame is then stored).
std::vector<uint8_t> encode_frame_data(const Engine& engine, std::string_view text, Coding coding) {
  try {
    return compress_frame(engine, text, coding);
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The text of a packed frame's data, stopping with
// codec_detail::SizeLimitExceeded once it would exceed `max_size`.
std::string decode_frame_data(const Engine& engine, std::string_view data, uint32_t max_size) {
  return decompress_frame(engine, data, max_size);
}

// ---------------------------------------------------------------------------
// Assets carried in the file
// ---------------------------------------------------------------------------

std::string deflate_assets(const std::string& raw) {
  uLongf stored_size = compressBound(static_cast<uLong>(raw.size()));
  std::string stored(stored_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(stored.data()), &stored_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("could not compress the engine's assets");
  stored.resize(stored_size);
  std::string record;
  put_varint(record, raw.size());
  put_varint(record, stored.size());
  close_short(record, 0);
  return record + stored;
}

// The most word-list entries a packed stream can index.
constexpr uint32_t MAX_ASSET_ENTRIES = 32u * codec_detail::MAX_EXPERT_SIZE;
// The entry count, each entry's length, the router's row and column counts
// and its cells: the fewest raw bytes assets of `entries` entries take.
uint64_t least_asset_size(uint32_t entries) { return 4 + uint64_t{entries} * 4 + 8 + 32 * 32 * 4; }

// What the first four raw bytes of a member's assets must allow. A plain
// record starts with its entry count, checked before anything more is
// inflated, so that a small stream declaring millions of entries costs
// nothing; a compact record starts with its magic number, and bounds what
// it builds by its own fields. Version 1 holds plain records, version 2
// compact ones, version 3 either (their first bytes tell them apart).
void check_asset_start(std::string_view first4, uint32_t raw_size, uint8_t version,
                       const std::string& where) {
  const bool compact = asset_form(first4) == AssetForm::compact;
  if (version == 2 && !compact)
    fail(where + "a version 2 member holds assets that are not in the compact form");
  if (version >= 2 && compact) return;
  const auto entries = static_cast<uint32_t>(get_le(first4, 0, 4));
  if (entries > MAX_ASSET_ENTRIES)
    fail(where + "they declare " + std::to_string(entries) + " word-list entries, more than the " +
         std::to_string(MAX_ASSET_ENTRIES) + " a packed stream can index");
  if (least_asset_size(entries) > raw_size)
    fail(where + "their record declares " + std::to_string(raw_size) + " bytes, too few for " +
         std::to_string(entries) + " word-list entries and a router state");
}

// Inflates the stored assets into their raw bytes, checking their start
// as soon as it is out; the output grows only as the stream delivers it.
std::string inflate_assets(std::string_view stored, uint32_t raw_size, uint8_t version,
                           uint64_t offset) {
  const std::string where = "damaged embedded assets at " + offset_text(offset) + ": ";
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  z.avail_in = static_cast<uInt>(stored.size());
  std::string raw;
  constexpr size_t CHUNK = 1u << 20;
  int status = Z_OK;
  while (status == Z_OK) {
    // Four bytes first, then a chunk at a time up to one byte past the
    // declared size, to catch a stream that holds more.
    const size_t want = raw.size() < 4 ? 4 - raw.size()
                                       : std::min<size_t>(CHUNK, size_t{raw_size} + 1 - raw.size());
    const size_t at = raw.size();
    raw.resize(at + want);
    z.next_out = reinterpret_cast<Bytef*>(raw.data() + at);
    z.avail_out = static_cast<uInt>(want);
    status = inflate(&z, Z_NO_FLUSH);
    raw.resize(at + want - z.avail_out);
    if (status == Z_BUF_ERROR) break;  // no progress: the stream is cut short
    if (status != Z_OK && status != Z_STREAM_END)
      fail(where + "the zlib stream is damaged (" +
           (z.msg != nullptr ? std::string(z.msg) : "zlib error " + std::to_string(status)) + ")");
    if (raw.size() > raw_size)
      fail(where + "they inflate to more than the " + std::to_string(raw_size) +
           " bytes their record declares");
    if (raw.size() >= 4 && at < 4)
      check_asset_start(std::string_view(raw).substr(0, 4), raw_size, version, where);
  }
  if (status != Z_STREAM_END || raw.size() != raw_size)
    fail(where + "the zlib stream ends after " + std::to_string(raw.size()) + " of the " +
         std::to_string(raw_size) + " bytes their record declares");
  return raw;
}

// The stored assets as engines are found by: the member's version, their
// raw size and stored bytes. The version is part of the key: the same
// stored bytes under another version must be refused, not found.
std::string stored_assets_key(std::string_view stored, uint32_t raw_size, uint8_t version) {
  std::string key(1, static_cast<char>(version));
  put_le(key, raw_size, 4);
  key += stored;
  return key;
}

// The engine of a member's stored assets. Engines are cached (with every
// other engine built from asset bytes) for the very stored bytes they were
// built and checked from: a file whose header names a known fingerprint
// but whose stored assets differ is checked afresh, so damage to them is
// never hidden by the cache.
EngineRef engine_from_stored_assets(const std::string& cache_key, std::string_view stored,
                                    uint32_t raw_size, uint8_t version, uint64_t fingerprint,
                                    uint64_t offset) {
  if (EngineRef cached = cached_engine(fingerprint, cache_key)) return cached;
  const std::string raw = inflate_assets(stored, raw_size, version, offset);
  EngineRef engine;
  try {
    engine = engine_from_asset_bytes(raw);
  } catch (const AssetError& e) {
    fail("damaged embedded assets at " + offset_text(offset) + ": " + e.what());
  }
  if (engine->fingerprint != fingerprint)
    fail("damaged embedded assets at " + offset_text(offset) + ": their fingerprint is " +
         format_fingerprint(engine->fingerprint) + ", the header names " +
         format_fingerprint(fingerprint));
  remember_engine(engine, cache_key, raw_size);
  return engine;
}

// Each size rule of a frame record, named when broken, so that a damaged
// record says which limit it breaks. Sizes come as read (a version 3
// varint may hold any 64-bit value), before they are narrowed.
template <typename Where>
void check_frame_sizes(bool stored, uint64_t original_size, uint64_t packed_size,
                       uint32_t frame_size_limit, const Where& where) {
  if (original_size == 0) fail("damaged " + where() + ": its text size is 0");
  if (original_size > frame_size_limit)
    fail("damaged " + where() + ": its text size " + std::to_string(original_size) +
         " exceeds the member's frame size " + std::to_string(frame_size_limit));
  if (stored && packed_size != original_size)
    fail("damaged " + where() + ": a stored frame of " + std::to_string(original_size) +
         " bytes of text holds " + std::to_string(packed_size) + " bytes");
  if (packed_size > original_size)
    fail("damaged " + where() + ": its packed size " + std::to_string(packed_size) +
         " exceeds its text size " + std::to_string(original_size) +
         " (a frame that does not shrink is stored)");
}

std::string end_place(const RecordPlace& place) {
  return "end record of member " + std::to_string(place.member) + " at " +
         offset_text(place.offset);
}

// The header alone (without the asset record).
std::optional<MemberHead> parse_header(std::string_view bytes, const RecordPlace& place) {
  const std::string at = offset_text(place.offset);
  const size_t magic_seen = std::min(bytes.size(), sizeof MAGIC);
  if (std::memcmp(bytes.data(), MAGIC, magic_seen) != 0) {
    if (place.member == 1) fail("not a .brx file (no brevix magic number at " + at + ")");
    fail("trailing garbage after the end of the .brx data at " + at);
  }
  if (bytes.size() <= sizeof MAGIC) return std::nullopt;
  MemberHead h{};
  h.version = static_cast<uint8_t>(bytes[4]);
  // A newer version's layout is unknown, its check included: the version
  // byte is all a reader can go by.
  if (h.version > BRX_VERSION)
    throw FormatError(ErrorKind::unsupported_version,
                      ".brx data at " + at + " uses format version " + std::to_string(h.version) +
                          ", but this brevix reads only versions 1 to " +
                          std::to_string(BRX_VERSION) + ": upgrade brevix to read it");
  uint8_t flags = 0;
  uint64_t frame_size = 0;
  if (h.version < 3) {
    if (bytes.size() < V1_HEADER_SIZE) return std::nullopt;
    const std::string_view head = bytes.substr(0, V1_HEADER_SIZE);
    if (!record_check_holds(head)) fail("damaged header at " + at);
    if (h.version == 0) fail("damaged header at " + at + ": version 0");
    flags = static_cast<uint8_t>(head[5]);
    if ((flags & ~KNOWN_FLAGS_V1) != 0)
      fail("header at " + at + " sets unknown flags " + hex_byte(flags));
    // Version 2 exists only for compact embedded assets.
    if (h.version == 2 && (flags & FLAG_EMBEDDED_ASSETS) == 0)
      fail("damaged header at " + at + ": version 2 without embedded assets");
    frame_size = get_le(head, 6, 4);
    h.fingerprint = get_le(head, 10, 8);
    h.header_size = V1_HEADER_SIZE;
  } else {
    HeadReader r(bytes);
    r.fixed(5);  // magic and version
    flags = static_cast<uint8_t>(r.fixed(1));
    const auto log2 = static_cast<uint8_t>(r.fixed(1));
    h.fingerprint = (flags & FLAG_DEFAULT_ASSETS) != 0 ? DEFAULT_ASSETS_FINGERPRINT : r.fixed(8);
    const bool check_holds = r.check_holds();
    if (!r.whole()) return std::nullopt;
    if (!check_holds) fail("damaged header at " + at);
    if ((flags & ~KNOWN_FLAGS_V3) != 0)
      fail("header at " + at + " sets unknown flags " + hex_byte(flags));
    if (log2 < FRAME_SIZE_LOG2_MIN || log2 > FRAME_SIZE_LOG2_MAX)
      fail("damaged header at " + at + ": frame size 2^" + std::to_string(log2) + " out of range");
    frame_size = uint64_t{1} << log2;
    h.header_size = static_cast<uint32_t>(r.used());
  }
  if (frame_size < MIN_FRAME_SIZE || frame_size > MAX_FRAME_SIZE)
    fail("damaged header at " + at + ": frame size " + std::to_string(frame_size) +
         " out of range");
  h.embedded_assets = (flags & FLAG_EMBEDDED_ASSETS) != 0;
  h.frame_size_limit = static_cast<uint32_t>(frame_size);
  return h;
}

// The head of the embedded-asset record, at `offset`, into `h`; false when
// `bytes` does not hold it all yet.
bool parse_asset_head(std::string_view bytes, uint64_t offset, MemberHead& h) {
  const std::string where = "damaged embedded-asset record at " + offset_text(offset);
  uint64_t raw_size = 0;
  uint64_t stored_size = 0;
  if (h.version < 3) {
    if (bytes.size() < V1_ASSET_HEAD_SIZE) return false;
    const std::string_view head = bytes.substr(0, V1_ASSET_HEAD_SIZE);
    if (!record_check_holds(head)) fail(where);
    raw_size = get_le(head, 0, 4);
    stored_size = get_le(head, 4, 4);
    h.asset_head_size = V1_ASSET_HEAD_SIZE;
  } else {
    HeadReader r(bytes);
    raw_size = r.varint();
    stored_size = r.varint();
    if (r.malformed()) fail(where + ": a size runs past 10 bytes or 64 bits");
    const bool check_holds = r.check_holds();
    if (!r.whole()) return false;
    if (!check_holds) fail(where);
    h.asset_head_size = static_cast<uint32_t>(r.used());
  }
  if (raw_size > MAX_ASSET_SIZE)
    fail(where + ": raw size " + std::to_string(raw_size) + " exceeds the limit of " +
         std::to_string(MAX_ASSET_SIZE) + " bytes");
  const uint64_t bound = compressBound(static_cast<uLong>(raw_size));
  if (stored_size > bound)
    fail(where + ": stored size " + std::to_string(stored_size) + " exceeds zlib's bound of " +
         std::to_string(bound) + " bytes for a raw size of " + std::to_string(raw_size));
  h.asset_raw_size = static_cast<uint32_t>(raw_size);
  h.asset_stored_size = static_cast<uint32_t>(stored_size);
  return true;
}

std::optional<RecordHead> parse_v1_record_head(std::string_view bytes, const MemberHead& member,
                                               const RecordPlace& place) {
  const auto kind = static_cast<uint8_t>(bytes[0]);
  RecordHead h{};
  h.kind = static_cast<RecordHead::Kind>(kind);
  if (kind == RECORD_END) {
    if (bytes.size() < V1_END_RECORD_SIZE) return std::nullopt;
    const std::string_view rec = bytes.substr(0, V1_END_RECORD_SIZE);
    if (!record_check_holds(rec)) fail("damaged " + end_place(place));
    h.head_size = V1_END_RECORD_SIZE;
    h.frame_count = get_le(rec, 1, 8);
    h.content_size = get_le(rec, 9, 8);
    h.checksum = get_le(rec, 17, 8);
    h.has_content_checksum = true;
    return h;
  }
  if (bytes.size() < V1_FRAME_HEAD_SIZE) return std::nullopt;
  const std::string_view head = bytes.substr(0, V1_FRAME_HEAD_SIZE);
  const auto where = [&] { return frame_place(place.frame, place.member, place.offset); };
  if (!record_check_holds(head)) fail("damaged " + where() + ": its header fails its check");
  h.head_size = V1_FRAME_HEAD_SIZE;
  const uint64_t original_size = get_le(head, 1, 4);
  const uint64_t packed_size = get_le(head, 5, 4);
  check_frame_sizes(kind == RECORD_STORED, original_size, packed_size, member.frame_size_limit,
                    where);
  h.original_size = static_cast<uint32_t>(original_size);
  h.packed_size = static_cast<uint32_t>(packed_size);
  h.checksum = get_le(head, 9, 8);
  return h;
}

std::optional<RecordHead> parse_v3_record_head(std::string_view bytes, const MemberHead& member,
                                               const RecordPlace& place) {
  const auto kind = static_cast<uint8_t>(bytes[0]);
  RecordHead h{};
  h.kind = static_cast<RecordHead::Kind>(kind);
  HeadReader r(bytes);
  r.fixed(1);
  if (kind == RECORD_END) {
    h.frame_count = r.varint();
    // One frame's checksum is the content's: it is not repeated.
    h.has_content_checksum = h.frame_count >= 2;
    if (h.has_content_checksum) h.checksum = r.fixed(8);
    if (r.malformed()) fail("damaged " + end_place(place) + ": its frame count runs past 10 bytes");
    const bool check_holds = r.check_holds();
    if (!r.whole()) return std::nullopt;
    if (!check_holds) fail("damaged " + end_place(place));
    h.head_size = static_cast<uint32_t>(r.used());
    return h;
  }
  const auto where = [&] { return frame_place(place.frame, place.member, place.offset); };
  const bool stored = kind == RECORD_STORED;
  const uint64_t original_size = r.varint();
  const uint64_t packed_size = stored ? original_size : r.varint();
  h.checksum = r.fixed(8);
  if (r.malformed()) fail("damaged " + where() + ": a size runs past 10 bytes or 64 bits");
  const bool check_holds = r.check_holds();
  if (!r.whole()) return std::nullopt;
  if (!check_holds) fail("damaged " + where() + ": its header fails its check");
  check_frame_sizes(stored, original_size, packed_size, member.frame_size_limit, where);
  h.head_size = static_cast<uint32_t>(r.used());
  h.original_size = static_cast<uint32_t>(original_size);
  h.packed_size = static_cast<uint32_t>(packed_size);
  return h;
}

void fail_wrong_engine(uint64_t wanted, uint64_t held) {
  throw FormatError(
      ErrorKind::wrong_engine,
      ".brx data was written with the assets " + format_fingerprint(wanted) +
          ", but this engine holds " + format_fingerprint(held) +
          ": load the word list and router state it was written with (brevix.init(vocab_path, "
          "router_path) in Python, --vocab and --router on the command line), or the engine file "
          "of a trained engine (engine=brevix.load_engine(path) in Python, -D FILE on the command "
          "line), or write it with the assets embedded (embed_assets=True, --embed-assets)");
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// The base-2 logarithm of the smallest power of two that holds `frame_size`
// (checked to lie in [MIN_FRAME_SIZE, MAX_FRAME_SIZE]).
uint8_t frame_size_log2(uint32_t frame_size) {
  uint8_t log2 = FRAME_SIZE_LOG2_MIN;
  while ((uint32_t{1} << log2) < frame_size) ++log2;
  return log2;
}

std::string member_header(const Engine& engine, const WriteOptions& options) {
  const bool default_assets = engine.fingerprint == DEFAULT_ASSETS_FINGERPRINT;
  std::string out(reinterpret_cast<const char*>(MAGIC), sizeof MAGIC);
  out.push_back(static_cast<char>(BRX_VERSION));
  out.push_back(static_cast<char>((options.embed_assets ? FLAG_EMBEDDED_ASSETS : 0) |
                                  (default_assets ? FLAG_DEFAULT_ASSETS : 0)));
  out.push_back(static_cast<char>(frame_size_log2(options.frame_size)));
  if (!default_assets) put_le(out, engine.fingerprint, 8);
  close_short(out, 0);
  if (options.embed_assets) out += deflate_assets(asset_bytes(engine));
  return out;
}

bool is_space(char c) { return is_space_byte(static_cast<unsigned char>(c)); }

// Where the next frame of `text` (longer than `frame_size`) ends. Best is
// right after a whitespace run that is not a lone space between words: no
// phrase spans it and the next frame starts with a word. Next best is after
// any whitespace, so no word is cut. Searched backward from the full size
// over the last quarter of the frame.
size_t frame_cut(std::string_view text, size_t frame_size) {
  const size_t lowest = frame_size - frame_size / 4;
  size_t after_any_space = 0;
  for (size_t p = frame_size; p >= lowest && p > 0; --p) {
    if (is_space(text[p]) || !is_space(text[p - 1])) continue;
    const bool lone_space = text[p - 1] == ' ' && (p < 2 || !is_space(text[p - 2]));
    if (!lone_space) return p;
    if (after_any_space == 0) after_any_space = p;
  }
  return after_any_space != 0 ? after_any_space : frame_size;
}

// A frame's record: its head and its data, the packed stream of its text
// or, when that would not be smaller, the text itself.
std::string frame_record(const Engine& engine, std::string_view text, Coding coding) {
  const std::vector<uint8_t> packed = encode_frame_data(engine, text, coding);
  const bool stored = packed.empty() || packed.size() >= text.size();
  std::string record;
  record.reserve(32 + (stored ? text.size() : packed.size()));
  record.push_back(static_cast<char>(stored ? RECORD_STORED : RECORD_PACKED));
  put_varint(record, text.size());
  if (!stored) put_varint(record, packed.size());
  put_le(record, text_checksum(text), 8);
  close_short(record, 0);
  if (stored)
    record.append(text);
  else
    record.append(reinterpret_cast<const char*>(packed.data()), packed.size());
  return record;
}

std::string end_record(uint64_t frame_count, uint64_t content_checksum) {
  std::string end;
  end.push_back(static_cast<char>(RECORD_END));
  put_varint(end, frame_count);
  if (frame_count >= 2) put_le(end, content_checksum, 8);
  close_short(end, 0);
  return end;
}

}  // namespace brx_internal

using namespace brx_internal;

std::optional<MemberHead> parse_member_head(std::string_view bytes, const RecordPlace& place) {
  std::optional<MemberHead> h = parse_header(bytes, place);
  if (!h || !h->embedded_assets) return h;
  if (!parse_asset_head(bytes.substr(h->header_size), place.offset + h->header_size, *h))
    return std::nullopt;
  return h;
}

std::optional<RecordHead> parse_record_head(std::string_view bytes, const MemberHead& member,
                                            const RecordPlace& place) {
  if (bytes.empty()) return std::nullopt;
  const auto kind = static_cast<uint8_t>(bytes[0]);
  if (kind != RECORD_END && kind != RECORD_PACKED && kind != RECORD_STORED)
    fail("damaged record at " + offset_text(place.offset) + ": unknown kind " + hex_byte(kind));
  return member.version < 3 ? parse_v1_record_head(bytes, member, place)
                            : parse_v3_record_head(bytes, member, place);
}

void check_frame_size(uint64_t frame_size) {
  if (frame_size < MIN_FRAME_SIZE || frame_size > MAX_FRAME_SIZE)
    throw std::invalid_argument("frame size must lie between " + std::to_string(MIN_FRAME_SIZE) +
                                " and " + std::to_string(MAX_FRAME_SIZE) + " bytes, got " +
                                std::to_string(frame_size));
}

}  // namespace brevix
