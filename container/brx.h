// The .brx container: a header naming the engine's assets, independent
// frames that each hold one raw packed stream (or the bytes themselves)
// with a checksum, and an end record checking the whole content. Frames are
// coded on several threads; the bytes written do not depend on how many.
// docs/format.md describes the layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_error.h"
#include "engine.h"

namespace brevix {

// The newest member version a reader reads, and the one every member is
// written in. Versions 1 and 2 (fixed-size records; version 2 for compact
// embedded assets) are read as before.
inline constexpr uint8_t BRX_VERSION = 3;
// The fingerprint of the embedded default assets, which a version 3 member
// coded with them does not spell out: every reader knows it.
inline constexpr uint64_t DEFAULT_ASSETS_FINGERPRINT = 0xb924b03743d6efccULL;
// The level of the command line and of the container functions when none
// is given (the raw streams keep DEFAULT_LEVEL, whose bytes
// never change). Chosen from `make bench-levels`: the quickest level that
// packs the corpus's English prose smaller than bzip2 -9, at about three
// quarters of its speed. Levels 4 to 7 run a little quicker for up to 0.11%
// more; level 9 packs 0.05% smaller at half the speed.
inline constexpr int DEFAULT_PACK_LEVEL = 8;
inline constexpr uint32_t DEFAULT_FRAME_SIZE = 8u << 20;
inline constexpr uint32_t MIN_FRAME_SIZE = 1u << 10;
// Keeps each raw stream far below the sizes where coding gets slow or fails,
// and bounds what a reader allocates for one frame.
inline constexpr uint32_t MAX_FRAME_SIZE = 64u << 20;

// Damaged, truncated or foreign container data, data written with other
// assets, or a newer container version: its kind says which, the message
// what and where.
class FormatError : public DataError<std::invalid_argument> {
 public:
  using DataError::DataError;
  std::exception_ptr with_message(const std::string& message) const override {
    return std::make_exception_ptr(FormatError(error_kind(), message));
  }
};

// Called by long operations on the calling thread, every so often while
// it waits for frames or codes one; it may throw to abandon the work (for
// example on Ctrl-C).
using Poll = std::function<void()>;

struct WriteOptions {
  int level = DEFAULT_PACK_LEVEL;
  int threads = 0;  // 0: one per core
  uint32_t frame_size = DEFAULT_FRAME_SIZE;
  bool embed_assets = false;  // carry the word list and router state in the file
  int format = FORMAT_1;      // the stream format of the packed frames
};

// Checks that a frame size lies in [MIN_FRAME_SIZE, MAX_FRAME_SIZE];
// throws std::invalid_argument otherwise. Levels are checked by the core's
// check_level (engine.h).
void check_frame_size(uint64_t frame_size);

template <typename Job>
class OrderedJobQueue;

// Turns text, handed over in pieces of any size, into one container member.
// Frames are cut as the text comes and coded on `threads` threads, a thread
// that finishes taking the next frame, while the caller goes on handing over
// text and receives the finished frames in order. At most 2 x threads frames
// are in flight (one when coding on the calling thread), so memory stays
// within about 4 x threads x frame size beside the coders' own, whatever
// the text's length. A call interrupted by the poll (or a failure) loses
// nothing: calling write() or finish() again goes on where it stopped.
class Writer {
 public:
  Writer(EngineRef engine, const WriteOptions& options, Poll poll = {});
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  // Takes more text; appends any container bytes that are ready to `out`.
  // When it throws, the bytes it appended are part of the member all the
  // same: a caller that goes on must keep them.
  void write(std::string_view text, std::string& out);
  // Ends the current frame early: the text handed over so far is cut into
  // frames as usual (the last one shorter than the frame size) and every
  // frame is coded and appended to `out`, so that the bytes written so far
  // hold all of the text for an incremental reader. The member stays open:
  // each flush costs a frame record and a fresh start of the models.
  void flush(std::string& out);
  // Codes what is left and appends the end record. The writer is spent.
  void finish(std::string& out);

  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }
  // Text already coded into frames and written: bytes_in() less what is
  // still buffered or in flight, so bytes_coded() / bytes_out() is the
  // ratio achieved so far.
  uint64_t bytes_coded() const { return content_size_; }
  // bytes_coded() and how far the frames in flight have got, for progress
  // lines: it moves inside a long frame too. Safe to call from the poll.
  uint64_t bytes_coded_or_coding() const;

 private:
  struct FrameJob;
  void make_room(std::string& out);
  void hand_in_frame(std::string text, std::string& out);
  // The first `n` bytes of pending_, moved out rather than copied.
  std::string take_pending(size_t n);
  void write_oldest_frame(std::string& out);
  void write_finished_frames(std::string& out);
  void emit(std::string_view bytes, std::string& out);

  EngineRef engine_;
  WriteOptions options_;
  int threads_;
  Poll poll_;
  std::string pending_;  // text not yet handed to the threads
  bool header_written_ = false;
  bool finished_ = false;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
  uint64_t frame_count_ = 0;
  uint64_t content_size_ = 0;
  struct HashState;
  std::shared_ptr<HashState> content_hash_;
  // Last, so its threads have stopped before anything they use goes.
  std::unique_ptr<OrderedJobQueue<FrameJob>> frames_;
};

// What a reader learned about one frame or member, for listings.
struct FrameInfo {
  uint64_t offset;         // of the frame record in the input
  bool stored;             // the bytes themselves rather than a packed stream
  uint32_t original_size;  // bytes of text
  uint32_t packed_size;    // bytes in the container
  uint64_t checksum;       // XXH64 of the text
  uint32_t head_size = 0;  // bytes of the record before its data
  int stream_format = 0;   // of a packed frame's stream (1 or 2); 0 for a stored frame
};

struct MemberInfo {
  uint64_t offset;
  uint8_t version;
  bool embedded_assets;
  uint64_t fingerprint;
  uint32_t frame_size_limit;
  std::vector<FrameInfo> frames;
  uint64_t content_size = 0;
  uint64_t content_checksum = 0;
  uint64_t container_size = 0;  // bytes of the whole member
};

struct ReadOptions {
  int threads = 0;     // 0: one per core
  bool decode = true;  // false: only check the records' own checks and list them
};

// Turns container bytes, handed over in pieces of any size, back into text.
// Concatenated members give the concatenation of their texts. Every frame's
// checksum and every member's end record are checked; anything wrong raises
// FormatError naming the frame and its offset.
class Reader {
 public:
  Reader(EngineRef engine, const ReadOptions& options, Poll poll = {});
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  void feed(std::string_view data);
  // Hands the whole frames the buffered input holds to the threads (at most
  // 2 x threads frames, or runs of small frames, are in flight), and
  // appends to `out` the text of the frames finished, in order. It waits
  // for the oldest frame only when no more can be handed in; otherwise it
  // returns false when nothing was done, so the caller can read more input
  // while the threads decode. True when it appended text or read a record
  // that needs no decoding.
  bool step(std::string& out);
  // As step(), but when the buffered input holds no more whole frames it
  // waits for the oldest frame in flight rather than returning false: for a
  // caller that has no more input for now (a writer flushed and paused).
  bool step_waiting(std::string& out);
  // True while frames handed to the threads have not been appended yet:
  // step_waiting() then gives more text without more input.
  bool decoding() const;
  // The input has ended: decodes the frames still buffered into `out`, then
  // throws FormatError unless the input ended right after a member (or held
  // nothing at all, when `allow_empty`).
  void finish(std::string& out, bool allow_empty = false);

  // True between members: everything fed so far was whole members.
  bool at_member_boundary() const;
  // The input fed but not yet consumed by step(), such as the bytes after
  // a member that a caller stopped at.
  std::string_view unconsumed() const;
  const std::vector<MemberInfo>& members() const;
  uint64_t bytes_in() const;
  // The input decoded so far, frames being decoded counted by the share of
  // their text done: for progress lines, which may call it from the poll
  // while a batch decodes.
  uint64_t bytes_decoded() const;
  // The input up to the end of the last frame (or end record) whose text
  // was handed out: the compressed side of the text step() gave so far.
  uint64_t bytes_delivered() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What the start of a member says, read without its asset bytes or frames.
struct MemberHead {
  uint8_t version;
  bool embedded_assets;
  uint32_t frame_size_limit;
  uint64_t fingerprint;
  uint32_t header_size;  // bytes of the header record
  // With embedded assets: the size of their record's head, the raw size
  // and the stored size (the zlib bytes after the head).
  uint32_t asset_head_size = 0;
  uint32_t asset_raw_size = 0;
  uint32_t asset_stored_size = 0;
  // Bytes from the member's start to its first frame record.
  uint64_t prefix_size() const {
    return uint64_t{header_size} + asset_head_size + asset_stored_size;
  }
};

// A record after a member's header (and assets), as its head tells.
struct RecordHead {
  enum class Kind : uint8_t { end = 0, packed = 1, stored = 2 };
  Kind kind;
  uint32_t head_size;          // bytes of the record before a frame's data; all of an end record
  uint32_t original_size = 0;  // frames: bytes of text
  uint32_t packed_size = 0;    // frames: bytes of data after the head
  uint64_t checksum = 0;       // frames: XXH64 of the text; end records: see content_checksum
  uint64_t frame_count = 0;    // end records
  // End records: false when the record leaves the content checksum out
  // (version 3 with at most one frame, whose checksum it would repeat).
  bool has_content_checksum = false;
  uint64_t content_size = 0;  // end records of versions 1 and 2
};

// Where a record lies, for messages: its offset in the input, and the
// 1-based numbers of its member and (for a frame) of the frame in it.
struct RecordPlace {
  uint64_t offset;
  uint64_t member;
  uint64_t frame;
};

// The container's one parser of record heads, for the reader and for
// whatever finds frames without decoding them (a file object's seek).
// Each returns nullopt when `bytes` (the input from the record's start on)
// does not hold the whole head yet, and throws FormatError for a head that
// is damaged or breaks a rule. The member head is the header and, with
// embedded assets, the head of their record. A frame's sizes are checked
// against the member's frame size limit.
std::optional<MemberHead> parse_member_head(std::string_view bytes, const RecordPlace& place);
std::optional<RecordHead> parse_record_head(std::string_view bytes, const MemberHead& member,
                                            const RecordPlace& place);

// One-shot forms.
std::string compress_container(std::string_view text, EngineRef engine, const WriteOptions& options,
                               Poll poll = {});
std::string decompress_container(std::string_view data, EngineRef engine, int threads,
                                 Poll poll = {});

// True when `data` starts like a container member.
bool looks_like_container(std::string_view data);

}  // namespace brevix
