// What the extension's sources share (the module functions, the container
// and file objects, the batch threads, Arrow buffers, engine objects and
// training): the engine of the process and the conversions at the Python
// boundary.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brx.h"
#include "engine.h"

namespace brevix::python {

// The snapshot to code with, loading the embedded assets on first use.
EngineRef current_engine();

// An engine as the Python object brevix.Engine.
struct EngineHandle {
  EngineRef engine;
};

// The engine a call codes with: the one passed, else the process's.
inline EngineRef engine_or_current(const EngineHandle* handle) {
  return handle != nullptr ? handle->engine : current_engine();
}

// How text and byte-string parameters read in signatures; any object is
// taken, and BytesArg refuses the wrong ones.
using TextLike = pybind11::typing::Union<pybind11::str, pybind11::bytes, pybind11::bytearray>;
// How packed-data parameters read in signatures: bytes-like objects only,
// since a packed stream is bytes and a str holding one is a mistake.
using BytesLike =
    pybind11::typing::Union<pybind11::bytes, pybind11::bytearray, pybind11::memoryview>;

// A text or byte-string argument as bytes that stay valid while the
// interpreter lock is released: str (as UTF-8) and bytes are immutable and
// are viewed in place; a bytearray or any other object with the buffer
// protocol (memoryview, mmap, array), which another thread could change,
// is copied. Anything else, and a str that has no UTF-8 form, is a
// TypeError.
class BytesArg {
 public:
  BytesArg(const pybind11::handle& obj, const char* name);
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// A packed-data argument: bytes-like objects byte for byte, and a str as its
// UTF-8 form, as the module has always taken it (a stream of ASCII bytes can
// travel as text). A str rarely holds what compress returned, so an error
// decoding one says what was read.
class PackedArg : public BytesArg {
 public:
  PackedArg(const pybind11::handle& obj, const char* name);
  // The message of an error decoding this argument: `what`, and for a str
  // that it was read as its UTF-8 bytes.
  std::string explain(const char* what) const;

 private:
  bool from_str_;
};

// Refuses a .brx container given to a raw stream's decoder: it is no raw
// stream (no writer puts the container's magic number at the start of one),
// and decoding it as one would fail with a confusing header error. The
// ValueError names the functions that read containers.
void refuse_container(std::string_view packed);

// Copies the bytes of an object with the buffer protocol (in C order when
// it is not contiguous) into `out`; false when `obj` has no buffer.
bool copy_buffer(PyObject* obj, std::string& out);

// Strict UTF-8 decoding; invalid bytes raise UnicodeDecodeError.
pybind11::str decode_utf8(std::string_view bytes);
// A decoded text as bytes (no encoding) or str in the given encoding.
pybind11::object decode_text(const std::string& text, const std::optional<std::string>& encoding,
                             const std::string& errors);

// The max_size keyword of the raw decoders: an int, None for no limit, or
// left out (Ellipsis) for the default. By default a stream may decode to
// the larger of DEFAULT_FLOOR bytes and DEFAULT_RATIO times its own size
// (a batch: its streams' sizes together), which no ordinary text reaches
// but which stops a few hostile bytes from demanding gigabytes.
class RawLimit {
 public:
  static constexpr uint64_t DEFAULT_FLOOR = uint64_t{64} << 20;
  static constexpr uint64_t DEFAULT_RATIO = 1024;
  explicit RawLimit(const pybind11::handle& max_size);
  // The limit for streams of `packed_size` bytes in all.
  uint64_t for_size(uint64_t packed_size) const;
  // Decodes `packed` held to `limit`; when the limit is the default, its
  // error says what the default is and how to lift it.
  std::string decode(const Engine& engine, std::string_view packed, uint64_t limit) const;
  bool is_default() const { return is_default_; }

 private:
  bool is_default_ = true;
  uint64_t bytes_ = UINT64_MAX;
};

// Checks for a pending signal (Ctrl-C) and raises its exception; called
// without the interpreter lock between batches of long work. On a thread
// that reports progress (ProgressReport), it reports it too when due.
void check_signals();

// A long call's progress, reported to the Python callable progress(done,
// total) given to it: once at the start, at most every INTERVAL while the
// work goes on, and once at the end with done == total. done never goes
// back. Every report is made on the calling thread holding the interpreter
// lock: at the start and end by the call itself, in between by
// check_signals, which the long calls already run on the calling thread
// every so often (that is why no extra thread or lock is needed). An
// exception the callable raises ends the call, as Ctrl-C does.
class ProgressReport {
 public:
  static constexpr std::chrono::milliseconds INTERVAL{250};

  // Nothing is reported when `callback` is None. Construct and destroy it
  // on the calling thread.
  ProgressReport(const pybind11::object& callback, uint64_t total);
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  bool active() const { return !callback_.is_none(); }
  // Where check_signals reads how far the work has got (bytes of its
  // total). Set it before the work starts; it is called only on the calling
  // thread, with or without the interpreter lock.
  void track(std::function<uint64_t()> done) { done_ = std::move(done); }
  // (0, total); the interpreter lock held.
  void start();
  // (total, total); the interpreter lock held.
  void finish();
  // Reports how far `track` says the work has got, when INTERVAL has passed
  // since the last report; the interpreter lock held.
  static void report_if_due();

 private:
  void report(uint64_t done);

  pybind11::object callback_;
  uint64_t total_;
  uint64_t reported_ = 0;
  std::function<uint64_t()> done_;
  std::chrono::steady_clock::time_point next_report_;
  ProgressReport* previous_ = nullptr;
};

// The container writer's options from the keywords of pack, the
// compressor objects and open (`format` a stream format, FORMAT_1 or
// FORMAT_2); out-of-range values are ValueError.
WriteOptions write_options(int level, int threads, uint32_t frame_size, bool embed_assets,
                           int format);

// What a compressor's flush() does, as zlib's and zstandard's flush modes
// do: end the current frame (FLUSH_FRAME: everything so far decodes
// incrementally, the member stays open), end the member (FLUSH_MEMBER: the
// bytes so far are a complete container; the next data starts a new
// member), or end the stream (FLUSH_FINISH, the default: the compressor is
// spent).
enum FlushMode : int { FLUSH_FRAME = 1, FLUSH_MEMBER = 2, FLUSH_FINISH = 3 };

class ContainerCompressor {
 public:
  ContainerCompressor(EngineRef engine, const WriteOptions& options);
  pybind11::bytes compress(const TextLike& data);
  pybind11::bytes flush(int mode = FLUSH_FINISH);
  uint64_t bytes_in() const { return ended_in_ + writer_.bytes_in(); }
  uint64_t bytes_out() const { return ended_out_ + writer_.bytes_out(); }

 private:
  pybind11::bytes take_ready();
  // Ends the member and starts the next one's writer; false when the
  // member has nothing yet (no header written), so there is nothing to end.
  bool end_member();

  EngineRef engine_;
  WriteOptions options_;
  Writer writer_;
  // Container bytes not handed out yet: a call that Ctrl-C stops after
  // frames were written keeps them for the next call, which goes on where
  // the writer stopped.
  std::string ready_;
  // Of the members that FLUSH_MEMBER ended: their count, text and bytes.
  uint64_t members_ended_ = 0;
  uint64_t ended_in_ = 0;
  uint64_t ended_out_ = 0;
  bool finished_ = false;
};

// Decodes container data fed in pieces. With `single_member` it behaves as
// lzma.LZMADecompressor does: it stops at the end of the first member,
// sets eof and keeps whatever followed in unused_data. Otherwise it reads
// concatenated members as one text, as files are read.
class ContainerDecompressor {
 public:
  ContainerDecompressor(EngineRef engine, int threads, bool single_member);
  // At most max_length bytes of text (all of it when negative); text
  // decoded beyond that is kept for the next call.
  pybind11::bytes decompress(const TextLike& data, Py_ssize_t max_length = -1);
  // The input has ended: the text still held back, or an error when the
  // input stopped inside a member.
  pybind11::bytes flush();
  bool at_member_boundary() const { return reader_.at_member_boundary(); }
  bool eof() const { return eof_; }
  bool needs_input() const { return needs_input_; }
  pybind11::bytes unused_data() const;

 private:
  bool member_done() const { return single_member_ && !reader_.members().empty(); }
  size_t held_back() const { return pending_.size() - handed_out_; }
  pybind11::bytes take(Py_ssize_t max_length);

  Reader reader_;
  bool single_member_;
  bool finished_ = false;
  bool eof_ = false;
  bool needs_input_ = true;
  std::string pending_;  // decoded text, handed out from handed_out_ on
  size_t handed_out_ = 0;
  std::string unused_;  // input after the member, once eof
};

// brevix.Engine, registered before the functions that take one, so their
// signatures name it.
void register_engine(pybind11::module_& m);
// brevix.BrevixError and its classes, and how kinded errors become them.
void register_errors(pybind11::module_& m);
void register_container(pybind11::module_& m);
// The frame index behind BrevixFile.seek (frame_scan.cpp).
void register_frame_scan(pybind11::module_& m);
void register_batch(pybind11::module_& m);
void register_arrow(pybind11::module_& m);
void register_training(pybind11::module_& m);

}  // namespace brevix::python
