#include "brx.h"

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
#include "codec.h"
#include "little_endian.h"
#include "parallel.h"
#include "tokenizer.h"

namespace brevix {
namespace {

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

// 0xB7 is a UTF-8 continuation byte, so no text can begin with it.
constexpr unsigned char MAGIC[4] = {0xB7, 'B', 'R', 'X'};
constexpr uint8_t FLAG_EMBEDDED_ASSETS = 0x01;
// Version 3: the member is coded with the embedded default assets, whose
// fingerprint the header then leaves out.
constexpr uint8_t FLAG_DEFAULT_ASSETS = 0x02;
constexpr uint8_t KNOWN_FLAGS_V1 = FLAG_EMBEDDED_ASSETS;
constexpr uint8_t KNOWN_FLAGS_V3 = FLAG_EMBEDDED_ASSETS | FLAG_DEFAULT_ASSETS;

constexpr uint8_t RECORD_END = 0x00;
constexpr uint8_t RECORD_PACKED = 0x01;
constexpr uint8_t RECORD_STORED = 0x02;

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

[[noreturn]] void fail(const std::string& what, ErrorKind kind = ErrorKind::damaged) {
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
  return decompress_adaptive_moe(engine, data, max_size);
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

// What the caller's poll threw, carried through the coder and the jobs it
// runs in: not a std::exception, so that the reader's job, which reports
// the coder's errors as damage, lets it pass.
struct PollFailed {
  std::exception_ptr error;
};

// Runs the caller's poll as the calling thread's interrupt check: while it
// waits for frames, and from inside the coder, every so much work, while it
// codes a frame itself (a frame at a high level takes many seconds, and
// Ctrl-C must not wait for it to end). What the poll throws comes out of
// run() as it was thrown.
class PollWhileWaiting {
 public:
  explicit PollWhileWaiting(const Poll& poll) {
    if (!poll) return;
    previous_ = t_poll;
    t_poll = &poll;
    check_.emplace(run_poll);
  }
  ~PollWhileWaiting() {
    if (check_) t_poll = previous_;
  }
  PollWhileWaiting(const PollWhileWaiting&) = delete;
  PollWhileWaiting& operator=(const PollWhileWaiting&) = delete;

  template <typename F>
  auto run(F&& f) {
    try {
      return f();
    } catch (const PollFailed& failed) {
      std::rethrow_exception(failed.error);
    }
  }

 private:
  static inline thread_local const Poll* t_poll = nullptr;
  static void run_poll() {
    try {
      (*t_poll)();
    } catch (...) {
      throw PollFailed{std::current_exception()};
    }
  }
  const Poll* previous_ = nullptr;
  std::optional<codec_detail::ScopedInterruptCheck> check_;
};

// Frames in flight per thread: one running, one waiting to be taken as
// soon as that ends. Without workers, the one frame being coded.
size_t frames_in_flight(int threads) { return threads <= 1 ? 1 : 2 * static_cast<size_t>(threads); }

// Small frames are decoded in runs of at least this much text per job, so
// that thousands of tiny frames do not each cost a hand-over between
// threads; a frame of this size takes milliseconds to decode.
constexpr uint64_t MIN_JOB_TEXT = 256u << 10;

[[noreturn]] void fail_wrong_engine(uint64_t wanted, uint64_t held) {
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

}  // namespace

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

struct Writer::HashState {
  XXH64_state_t* state = XXH64_createState();
  HashState() {
    if (state == nullptr) throw std::bad_alloc();
    XXH64_reset(state, 0);
  }
  ~HashState() { XXH64_freeState(state); }
};

// One frame to code: its text, and the record it becomes.
struct Writer::FrameJob {
  EngineRef engine;
  Coding coding;
  std::string text;
  std::string record;
  std::atomic<uint64_t> progress{0};  // bytes of the text coded so far

  FrameJob(EngineRef e, Coding c, std::string t)
      : engine(std::move(e)), coding(c), text(std::move(t)) {}
  void run() {
    progress.store(0, std::memory_order_relaxed);
    {
      const codec_detail::ScopedProgressReport report(progress);
      record = frame_record(*engine, text, coding);
    }
    progress.store(text.size(), std::memory_order_relaxed);
  }
};

Writer::Writer(EngineRef engine, const WriteOptions& options, Poll poll)
    : engine_(std::move(engine)),
      options_(options),
      threads_(resolve_threads(options.threads)),
      poll_(std::move(poll)),
      content_hash_(std::make_shared<HashState>()) {
  check_frame_size(options.frame_size);
  check_coding({options.format, options.level});
  frames_ = std::make_unique<OrderedJobQueue<FrameJob>>(threads_, frames_in_flight(threads_));
}

Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

void Writer::emit(std::string_view bytes, std::string& out) {
  out.append(bytes);
  bytes_out_ += bytes.size();
}

void Writer::write_oldest_frame(std::string& out) {
  PollWhileWaiting polled(poll_);
  const std::unique_ptr<FrameJob> job = polled.run([&] { return frames_->take_front(); });
  XXH64_update(content_hash_->state, job->text.data(), job->text.size());
  content_size_ += job->text.size();
  ++frame_count_;
  emit(job->record, out);
}

void Writer::write_finished_frames(std::string& out) {
  while (!frames_->empty() && frames_->front_done()) write_oldest_frame(out);
}

void Writer::make_room(std::string& out) {
  while (frames_->full()) write_oldest_frame(out);
}

void Writer::hand_in_frame(std::string text, std::string& out) {
  frames_->submit(std::make_unique<FrameJob>(engine_, Coding{options_.format, options_.level},
                                             std::move(text)));
  // Reading more text is of no use while no frame can be handed in; and
  // on one thread, the frame is coded now, while its text is the only copy.
  make_room(out);
}

std::string Writer::take_pending(size_t n) {
  std::string rest = pending_.substr(n);
  std::string frame = std::move(pending_);
  frame.resize(n);
  pending_ = std::move(rest);
  return frame;
}

uint64_t Writer::bytes_coded_or_coding() const {
  uint64_t coding = 0;
  frames_->for_each(
      [&](const FrameJob& job) { coding += job.progress.load(std::memory_order_relaxed); });
  return content_size_ + coding;
}

void Writer::write(std::string_view text, std::string& out) {
  if (finished_) throw std::logic_error("brevix writer already finished");
  if (!header_written_) {
    emit(member_header(*engine_, options_), out);
    header_written_ = true;
  }
  bytes_in_ += text.size();
  const size_t frame_size = options_.frame_size;
  try {
    // Only an interrupted call leaves the window full, or more than a
    // frame pending.
    make_room(out);
    while (pending_.size() > frame_size)
      hand_in_frame(take_pending(frame_cut(pending_, frame_size)), out);
    while (!text.empty()) {
      // Whole frames straight from the caller's text; a frame is cut only
      // once a byte past its full size is known, as frame_cut needs.
      if (pending_.empty() && text.size() > frame_size) {
        const size_t n = frame_cut(text, frame_size);
        std::string frame(text.substr(0, n));
        text.remove_prefix(n);
        hand_in_frame(std::move(frame), out);
        continue;
      }
      const size_t take = std::min(text.size(), frame_size + 1 - pending_.size());
      pending_.append(text.substr(0, take));
      text.remove_prefix(take);
      if (pending_.size() > frame_size)
        hand_in_frame(take_pending(frame_cut(pending_, frame_size)), out);
    }
    write_finished_frames(out);
  } catch (...) {
    // The text not handed in yet waits for the next call.
    pending_.append(text);
    throw;
  }
}

void Writer::flush(std::string& out) {
  write({}, out);
  while (!pending_.empty()) {
    const size_t n = pending_.size() > options_.frame_size
                         ? frame_cut(pending_, options_.frame_size)
                         : pending_.size();
    hand_in_frame(take_pending(n), out);
  }
  while (!frames_->empty()) write_oldest_frame(out);
}

void Writer::finish(std::string& out) {
  flush(out);
  emit(end_record(frame_count_, XXH64_digest(content_hash_->state)), out);
  finished_ = true;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

namespace {

// A run of consecutive frames of one member, decoded by one thread.
struct DecodeJob {
  struct Frame {
    FrameInfo info;
    uint64_t number;   // 1-based within its member
    uint64_t member;   // 1-based within the input
    std::string data;  // the record's payload
    std::string text;
    std::atomic<uint64_t> progress{0};  // bytes of the text decoded so far
  };
  EngineRef engine;
  std::deque<Frame> frames;  // a deque: frames never move once added
  uint64_t text_size = 0;

  // The frames decoded whole, from the first; and when that is not all of
  // them, what the next one threw. A run that fails at its first frame
  // throws, as any job does.
  size_t good = 0;
  std::exception_ptr failure;

  void run() {
    good = 0;
    failure = nullptr;
    for (Frame& f : frames) {
      try {
        decode(f);
      } catch (const std::exception&) {
        if (good == 0) throw;
        // The frames before it are sound: their text comes first, as it
        // would if each frame were a job of its own.
        failure = std::current_exception();
        return;
      }
      ++good;
    }
  }

 private:
  void decode(Frame& f) const {
    f.progress.store(0, std::memory_order_relaxed);
    const codec_detail::ScopedProgressReport report(f.progress);
    const auto where = [&] { return frame_place(f.number, f.member, f.info.offset); };
    if (f.info.stored) {
      f.text = f.data;
    } else {
      try {
        f.text = decode_frame_data(*engine, f.data, f.info.original_size);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const codec_detail::SizeLimitExceeded&) {
        // The record bounds the frame's text: the decoder stops at that
        // bound, so data that runs past it was damaged.
        fail("damaged " + where() + ": its data decodes to more than the " +
             std::to_string(f.info.original_size) + " bytes of text its record declares");
      } catch (const std::exception& err) {
        fail("damaged " + where() + ": " + err.what(), frame_error_kind(err));
      }
    }
    if (f.text.size() != f.info.original_size)
      fail("damaged " + where() + ": it decodes to " + std::to_string(f.text.size()) +
           " bytes instead of " + std::to_string(f.info.original_size));
    if (text_checksum(f.text) != f.info.checksum)
      fail("damaged " + where() + ": its text does not match its checksum");
    f.progress.store(f.info.original_size, std::memory_order_relaxed);
  }
};

}  // namespace

struct Reader::State {
  enum class Phase { MEMBER_START, ASSETS, RECORDS };
  // Why handing frames to the threads stopped.
  enum class Stop {
    JOB_FULL,      // a job holds enough text; more frames may follow
    NEED_INPUT,    // the next record is not whole yet
    END_RECORD,    // the member's end record is next
    DAMAGE_AHEAD,  // the next record is damaged: the frames before it come first
  };

  EngineRef engine;
  ReadOptions options;
  int threads;
  Poll poll;

  std::string in;  // input not yet consumed starts at `pos`
  size_t pos = 0;
  uint64_t base = 0;  // offset of in[0] in the whole input
  uint64_t bytes_in = 0;
  uint64_t delivered = 0;  // see Reader::bytes_delivered
  bool input_ended = false;
  bool input_paused = false;  // for one step_waiting(): no more input comes for now

  Phase phase = Phase::MEMBER_START;
  EngineRef member_engine;
  // The key of the stored assets member_engine was built from, when it came
  // from the file: the next member that carries the very same bytes takes
  // it again, even when the cache does not hold it.
  std::string member_assets;
  std::vector<MemberInfo> members;
  MemberHead head{};  // of the current member
  MemberInfo current{};
  uint64_t frames_read = 0;  // of the current member, handed in or listed
  // A damaged frame that was decoded with sound frames before it: reported
  // again by every later step, as it would be if its job were decoded again.
  std::exception_ptr damage;
  XXH64_state_t* hash = XXH64_createState();
  // Last, so its threads have stopped before anything they use goes.
  std::unique_ptr<OrderedJobQueue<DecodeJob>> jobs;  // started with the first frames to decode

  ~State() {
    jobs.reset();
    XXH64_freeState(hash);
  }

  size_t available() const { return in.size() - pos; }
  uint64_t offset() const { return base + pos; }
  std::string_view peek(size_t n) const { return std::string_view(in).substr(pos, n); }

  // Parses one header; false when more input is needed.
  bool read_member_header();
  bool read_assets();
  // Sets member_engine to the engine of the member's stored assets.
  void take_member_engine(std::string_view stored, uint32_t raw_size);
  bool step_records(std::string& out);
  // Takes whole frame records from the input into `job` (or, when not
  // decoding, straight into the member's list) until one of the reasons
  // to stop.
  Stop take_frames(DecodeJob* job);
  void list_frame(const FrameInfo& info);
  void write_oldest_job(std::string& out);
  // Reads the end record; false when it is not whole yet.
  bool read_end_record();
  uint64_t bytes_decoded() const;
};

uint64_t Reader::State::bytes_decoded() const {
  if (!jobs || jobs->empty()) return offset();
  // The jobs in flight follow each other in the input from the first one's
  // first frame; a frame counts by the share of its text decoded so far.
  std::optional<uint64_t> done;
  jobs->for_each([&](const DecodeJob& job) {
    for (const DecodeJob::Frame& f : job.frames) {
      if (!done) done = f.info.offset;
      const uint64_t record = uint64_t{f.info.head_size} + f.info.packed_size;
      const uint64_t text =
          std::min<uint64_t>(f.progress.load(std::memory_order_relaxed), f.info.original_size);
      *done += record * text / f.info.original_size;
    }
  });
  return std::min(done.value_or(offset()), bytes_in);
}

bool Reader::State::read_member_header() {
  const std::optional<MemberHead> h =
      parse_header(std::string_view(in).substr(pos), RecordPlace{offset(), members.size() + 1, 0});
  if (!h) return false;
  head = *h;
  current = MemberInfo{};
  current.offset = offset();
  current.version = head.version;
  current.embedded_assets = head.embedded_assets;
  current.frame_size_limit = head.frame_size_limit;
  current.fingerprint = head.fingerprint;
  XXH64_reset(hash, 0);
  frames_read = 0;
  pos += head.header_size;
  if (current.embedded_assets) {
    phase = Phase::ASSETS;
  } else {
    if (options.decode && current.fingerprint != engine->fingerprint)
      fail_wrong_engine(current.fingerprint, engine->fingerprint);
    member_engine = engine;
    member_assets.clear();
    phase = Phase::RECORDS;
  }
  return true;
}

void Reader::State::take_member_engine(std::string_view stored, uint32_t raw_size) {
  std::string key = stored_assets_key(stored, raw_size, current.version);
  if (member_engine && key == member_assets && member_engine->fingerprint == current.fingerprint)
    return;
  // The last member's engine goes before the next one is built: members
  // that each carry large assets (up to 64 MiB, which an engine takes
  // several times over) hold one engine at a time, however many there are.
  member_engine.reset();
  member_assets.clear();
  member_engine = engine_from_stored_assets(key, stored, raw_size, current.version,
                                            current.fingerprint, offset());
  member_assets = std::move(key);
}

bool Reader::State::read_assets() {
  if (!parse_asset_head(std::string_view(in).substr(pos), offset(), head)) return false;
  const size_t size = size_t{head.asset_head_size} + head.asset_stored_size;
  if (available() < size) return false;
  const std::string_view stored =
      std::string_view(in).substr(pos + head.asset_head_size, head.asset_stored_size);
  if (options.decode) take_member_engine(stored, head.asset_raw_size);
  pos += size;
  phase = Phase::RECORDS;
  return true;
}

Reader::State::Stop Reader::State::take_frames(DecodeJob* job) {
  uint64_t taken = 0;
  for (;;) {
    if (job != nullptr && job->text_size >= MIN_JOB_TEXT) return Stop::JOB_FULL;
    const uint64_t at = offset();
    if (available() == 0) return Stop::NEED_INPUT;
    if (static_cast<uint8_t>(in[pos]) == RECORD_END) return Stop::END_RECORD;
    std::optional<RecordHead> record;
    try {
      record = parse_record_head(std::string_view(in).substr(pos), head,
                                 RecordPlace{at, members.size() + 1, frames_read + 1});
    } catch (const FormatError&) {
      // Damage is reported after the text of every frame before it, as
      // the threads would reach it one frame at a time.
      if (taken > 0 || (jobs && !jobs->empty())) return Stop::DAMAGE_AHEAD;
      throw;
    }
    if (!record) return Stop::NEED_INPUT;
    FrameInfo info{at,
                   record->kind == RecordHead::Kind::stored,
                   record->original_size,
                   record->packed_size,
                   record->checksum,
                   record->head_size};
    if (available() < size_t{info.head_size} + info.packed_size) return Stop::NEED_INPUT;
    const std::string_view data =
        std::string_view(in).substr(pos + info.head_size, info.packed_size);
    if (!info.stored) info.stream_format = codec_detail::stream_format(data);
    ++frames_read;
    ++taken;
    pos += size_t{info.head_size} + info.packed_size;
    if (job == nullptr) {
      list_frame(info);
      continue;
    }
    DecodeJob::Frame& f = job->frames.emplace_back();
    f.info = info;
    f.number = frames_read;
    f.member = members.size() + 1;
    f.data.assign(data);
    job->text_size += info.original_size;
  }
}

void Reader::State::list_frame(const FrameInfo& info) {
  current.content_size += info.original_size;
  current.frames.push_back(info);
}

void Reader::State::write_oldest_job(std::string& out) {
  PollWhileWaiting polled(poll);
  const std::unique_ptr<DecodeJob> job = polled.run([&] { return jobs->take_front(); });
  for (size_t k = 0; k < job->good; ++k) {
    const DecodeJob::Frame& f = job->frames[k];
    XXH64_update(hash, f.text.data(), f.text.size());
    out += f.text;
    list_frame(f.info);
    delivered = f.info.offset + f.info.head_size + f.info.packed_size;
  }
  if (job->failure) {
    damage = job->failure;
    std::rethrow_exception(damage);
  }
}

bool Reader::State::step_records(std::string& out) {
  if (!options.decode) {
    // Listing: the records' own checks only, no threads.
    const uint64_t listed = frames_read;
    const Stop stop = take_frames(nullptr);
    if (frames_read != listed) return true;
    return stop == Stop::END_RECORD && read_end_record();
  }
  if (!jobs)
    jobs = std::make_unique<OrderedJobQueue<DecodeJob>>(threads, frames_in_flight(threads));
  Stop stop = Stop::JOB_FULL;
  while (stop == Stop::JOB_FULL && !jobs->full()) {
    auto job = std::make_unique<DecodeJob>();
    job->engine = member_engine;
    stop = take_frames(job.get());
    if (!job->frames.empty()) jobs->submit(std::move(job));
  }
  // Frames already decoded are handed out at once. The oldest is waited
  // for only when nothing more can be handed in: the window is full, the
  // member's frames are all in, or the input has ended.
  bool wrote = false;
  while (!jobs->empty() && jobs->front_done()) {
    write_oldest_job(out);
    wrote = true;
  }
  const bool nothing_more = jobs->full() || stop == Stop::END_RECORD ||
                            stop == Stop::DAMAGE_AHEAD || input_ended || input_paused;
  if (!wrote && !jobs->empty() && nothing_more) {
    write_oldest_job(out);
    wrote = true;
  }
  if (wrote) return true;
  return jobs->empty() && stop == Stop::END_RECORD && read_end_record();
}

bool Reader::State::read_end_record() {
  const RecordPlace place{offset(), members.size() + 1, 0};
  const std::optional<RecordHead> rec =
      parse_record_head(std::string_view(in).substr(pos), head, place);
  if (!rec) return false;
  const std::string where = end_place(place);
  if (rec->frame_count != current.frames.size())
    fail(where + " counts " + std::to_string(rec->frame_count) + " frames, but " +
         std::to_string(current.frames.size()) + " came before it");
  if (head.version < 3 && rec->content_size != current.content_size)
    fail(where + " gives " + std::to_string(rec->content_size) +
         " bytes of content, but the frames hold " + std::to_string(current.content_size));
  const uint64_t content_checksum = rec->has_content_checksum ? rec->checksum
                                    : current.frames.empty()  ? text_checksum("")
                                                              : current.frames[0].checksum;
  if (options.decode && content_checksum != XXH64_digest(hash))
    fail(where + ": content checksum mismatch");
  current.content_checksum = content_checksum;
  pos += rec->head_size;
  current.container_size = offset() - current.offset;
  delivered = offset();
  members.push_back(std::move(current));
  current = MemberInfo{};
  phase = Phase::MEMBER_START;
  return true;
}

Reader::Reader(EngineRef engine, const ReadOptions& options, Poll poll)
    : s_(std::make_unique<State>()) {
  if (s_->hash == nullptr) throw std::bad_alloc();
  s_->engine = std::move(engine);
  s_->options = options;
  s_->threads = resolve_threads(options.threads);
  s_->poll = std::move(poll);
}

Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

void Reader::feed(std::string_view data) {
  State& s = *s_;
  if (s.pos > 0) {
    s.in.erase(0, s.pos);
    s.base += s.pos;
    s.pos = 0;
  }
  s.in.append(data);
  s.bytes_in += data.size();
}

bool Reader::step(std::string& out) {
  State& s = *s_;
  if (s.damage) std::rethrow_exception(s.damage);
  for (;;) {
    switch (s.phase) {
      case State::Phase::MEMBER_START:
        if (s.available() == 0 || !s.read_member_header()) return false;
        continue;
      case State::Phase::ASSETS:
        if (!s.read_assets()) return false;
        continue;
      case State::Phase::RECORDS:
        return s.step_records(out);
    }
  }
}

bool Reader::step_waiting(std::string& out) {
  State& s = *s_;
  s.input_paused = true;
  try {
    const bool stepped = step(out);
    s.input_paused = false;
    return stepped;
  } catch (...) {
    s.input_paused = false;
    throw;
  }
}

bool Reader::decoding() const { return s_->jobs && !s_->jobs->empty(); }

void Reader::finish(std::string& out, bool allow_empty) {
  State& s = *s_;
  s.input_ended = true;
  while (step(out)) {
  }
  if (s.phase == State::Phase::MEMBER_START && s.available() == 0) {
    if (s.members.empty() && !allow_empty) fail("the input is empty", ErrorKind::truncated);
    return;
  }
  if (s.phase == State::Phase::MEMBER_START)
    fail("truncated: the header at " + offset_text(s.offset()) + " is cut short",
         ErrorKind::truncated);
  if (s.phase == State::Phase::ASSETS)
    fail("truncated: the embedded assets at " + offset_text(s.offset()) + " are cut short",
         ErrorKind::truncated);
  const std::string after =
      s.current.frames.empty() ? "its header" : "frame " + std::to_string(s.current.frames.size());
  fail("truncated: the member at " + offset_text(s.current.offset) + " ends after " + after +
           ", at " + offset_text(s.base + s.in.size()) + ", without its end record",
       ErrorKind::truncated);
}

bool Reader::at_member_boundary() const {
  return s_->phase == State::Phase::MEMBER_START && s_->available() == 0;
}

std::string_view Reader::unconsumed() const { return std::string_view(s_->in).substr(s_->pos); }

const std::vector<MemberInfo>& Reader::members() const { return s_->members; }

uint64_t Reader::bytes_in() const { return s_->bytes_in; }

uint64_t Reader::bytes_decoded() const { return s_->bytes_decoded(); }

uint64_t Reader::bytes_delivered() const { return s_->delivered; }

std::string compress_container(std::string_view text, EngineRef engine, const WriteOptions& options,
                               Poll poll) {
  Writer writer(std::move(engine), options, std::move(poll));
  std::string out;
  out.reserve(text.size() / 3 + 64);
  writer.write(text, out);
  writer.finish(out);
  return out;
}

std::string decompress_container(std::string_view data, EngineRef engine, int threads, Poll poll) {
  Reader reader(std::move(engine), ReadOptions{threads, true}, std::move(poll));
  std::string out;
  // Fed in slices so that the reader's copy of its input stays small.
  constexpr size_t SLICE = 1u << 20;
  for (size_t at = 0;;) {
    while (reader.step(out)) {
    }
    if (at >= data.size()) break;
    const size_t n = std::min(SLICE, data.size() - at);
    reader.feed(data.substr(at, n));
    at += n;
  }
  reader.finish(out);
  return out;
}

bool looks_like_container(std::string_view data) {
  return data.size() >= sizeof MAGIC && std::memcmp(data.data(), MAGIC, sizeof MAGIC) == 0;
}

}  // namespace brevix
