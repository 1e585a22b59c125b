// What the container's writer, reader and records share: the record
// kinds, the helpers that read and write record heads, and the hook that
// runs the caller's poll while frames are coded. Private to container/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brx.h"
#include "codec.h"

namespace brevix::brx_internal {

// 0xB7 is a UTF-8 continuation byte, so no text can begin with it.
inline constexpr unsigned char MAGIC[4] = {0xB7, 'B', 'R', 'X'};
inline constexpr uint8_t RECORD_END = 0x00;
inline constexpr uint8_t RECORD_PACKED = 0x01;
inline constexpr uint8_t RECORD_STORED = 0x02;

// Refuses the data: a FormatError of `kind`, its message after ".brx data: ".
[[noreturn]] void fail(const std::string& what, ErrorKind kind = ErrorKind::damaged);
// Refuses a member written with other assets than the reader's engine.
[[noreturn]] void fail_wrong_engine(uint64_t wanted, uint64_t held);

uint64_t text_checksum(std::string_view text);
std::string offset_text(uint64_t offset);
// "frame F of member M at offset O", as every message names a frame.
std::string frame_place(uint64_t frame, uint64_t member, uint64_t offset);
// The kind a frame's decoding error is reported with.
ErrorKind frame_error_kind(const std::exception& err);
std::string end_place(const RecordPlace& place);

// A packed frame's data: the only two places that code or decode one.
std::vector<uint8_t> encode_frame_data(const Engine& engine, std::string_view text, Coding coding);
std::string decode_frame_data(const Engine& engine, std::string_view data, uint32_t max_size);

// Reading a member's head and its embedded assets.
std::optional<MemberHead> parse_header(std::string_view bytes, const RecordPlace& place);
bool parse_asset_head(std::string_view bytes, uint64_t offset, MemberHead& h);
std::string stored_assets_key(std::string_view stored, uint32_t raw_size, uint8_t version);
EngineRef engine_from_stored_assets(const std::string& cache_key, std::string_view stored,
                                    uint32_t raw_size, uint8_t version, uint64_t fingerprint,
                                    uint64_t offset);

// Writing: a member's header, where the next frame ends, a frame's record
// and the end record.
std::string member_header(const Engine& engine, const WriteOptions& options);
size_t frame_cut(std::string_view text, size_t frame_size);
std::string frame_record(const Engine& engine, std::string_view text, Coding coding);
std::string end_record(uint64_t frame_count, uint64_t content_checksum);

// Frames in flight per thread: one running, one waiting to be taken as
// soon as that ends. Without workers, the one frame being coded.
inline size_t frames_in_flight(int threads) {
  return threads <= 1 ? 1 : 2 * static_cast<size_t>(threads);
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

}  // namespace brevix::brx_internal
