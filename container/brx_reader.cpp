#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "brx.h"
#include "brx_internal.h"
#include "codec.h"
#include "parallel.h"

// The container's reader: records parsed as bytes arrive, frames decoded on
// threads, text handed out in order, every check the format names.

namespace brevix {

using namespace brx_internal;

// Small frames are decoded in runs of at least this much text per job, so
// that thousands of tiny frames do not each cost a hand-over between
// threads; a frame of this size takes milliseconds to decode.
constexpr uint64_t MIN_JOB_TEXT = 256u << 10;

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
