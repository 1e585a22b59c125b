// The container's Python face: one-shot pack/unpack and the incremental
// compressor and decompressor objects that brevix.open builds on.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brx.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {

BytesArg::BytesArg(const py::handle& obj, const char* name) {
  if (PyBytes_Check(obj.ptr())) {
    view_ = std::string_view(PyBytes_AS_STRING(obj.ptr()),
                             static_cast<size_t>(PyBytes_GET_SIZE(obj.ptr())));
  } else if (PyByteArray_Check(obj.ptr())) {
    copy_.assign(PyByteArray_AS_STRING(obj.ptr()),
                 static_cast<size_t>(PyByteArray_GET_SIZE(obj.ptr())));
    view_ = copy_;
  } else if (PyUnicode_Check(obj.ptr())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " is a str without a UTF-8 form (lone surrogates)");
    }
    view_ = std::string_view(utf8, static_cast<size_t>(size));
  } else if (copy_buffer(obj.ptr(), copy_)) {
    view_ = copy_;
  } else {
    throw py::type_error(std::string(name) + " must be str, bytes or bytearray, not " +
                         std::string(py::str(py::type::of(obj).attr("__name__"))));
  }
}

PackedArg::PackedArg(const py::handle& obj, const char* name)
    : BytesArg(obj, name), from_str_(PyUnicode_Check(obj.ptr()) != 0) {}

std::string PackedArg::explain(const char* what) const {
  if (!from_str_) return what;
  return std::string(what) +
         " (the stream was given as a str and read as its UTF-8 bytes; compress() returns "
         "bytes: pass those)";
}

void refuse_container(std::string_view packed) {
  if (looks_like_container(packed))
    throw std::invalid_argument(
        "this is a .brx container, not a raw packed stream: read it with brevix.unpack() or "
        "brevix.open() (decompress() reads the raw streams that compress() returns)");
}

bool copy_buffer(PyObject* obj, std::string& out) {
  if (!PyObject_CheckBuffer(obj)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_FULL_RO) != 0) throw py::error_already_set();
  out.resize(static_cast<size_t>(view.len));
  const int copied = PyBuffer_ToContiguous(out.data(), &view, view.len, 'C');
  PyBuffer_Release(&view);
  if (copied != 0) throw py::error_already_set();
  return true;
}

py::str decode_utf8(std::string_view bytes) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

RawLimit::RawLimit(const py::handle& max_size) {
  if (max_size.is(py::ellipsis())) return;
  is_default_ = false;
  if (!max_size.is_none()) bytes_ = max_size.cast<uint64_t>();
}

uint64_t RawLimit::for_size(uint64_t packed_size) const {
  if (!is_default_) return bytes_;
  return std::max(DEFAULT_FLOOR, packed_size > UINT64_MAX / DEFAULT_RATIO
                                     ? UINT64_MAX
                                     : packed_size * DEFAULT_RATIO);
}

std::string RawLimit::decode(const Engine& engine, std::string_view packed, uint64_t limit) const {
  refuse_container(packed);
  try {
    return decompress_frame(engine, packed, limit);
  } catch (const codec_detail::SizeLimitExceeded& e) {
    if (!is_default_) throw;
    throw codec_detail::SizeLimitExceeded(
        std::string(e.what()) +
        ", the default for untrusted input (the larger of 64 MiB and 1024 times the packed "
        "size): pass max_size=N to allow N bytes, or max_size=None for no limit");
  }
}

namespace {
// The report of the call running on this thread, if it asked for one.
thread_local ProgressReport* t_progress = nullptr;
}  // namespace

void check_signals() {
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  ProgressReport::report_if_due();
}

ProgressReport::ProgressReport(const py::object& callback, uint64_t total)
    : callback_(callback), total_(total) {
  if (!active()) return;
  if (!PyCallable_Check(callback_.ptr()))
    throw py::type_error("progress must be a callable taking (done_bytes, total_bytes), not " +
                         std::string(py::str(py::type::of(callback_).attr("__name__"))));
  previous_ = t_progress;
  t_progress = this;
}

ProgressReport::~ProgressReport() {
  if (active()) t_progress = previous_;
}

void ProgressReport::start() {
  if (active()) report(0);
}

void ProgressReport::finish() {
  if (active()) report(total_);
}

void ProgressReport::report_if_due() {
  ProgressReport* self = t_progress;
  if (self == nullptr || !self->done_ || std::chrono::steady_clock::now() < self->next_report_)
    return;
  self->report(std::min(self->done_(), self->total_));
}

void ProgressReport::report(uint64_t done) {
  reported_ = std::max(reported_, done);
  // A brevix call that the callable makes is a call of its own: it must
  // not report this one's progress from inside it.
  t_progress = previous_;
  try {
    callback_(reported_, total_);
  } catch (...) {
    t_progress = this;
    throw;
  }
  t_progress = this;
  next_report_ = std::chrono::steady_clock::now() + INTERVAL;
}

WriteOptions write_options(int level, int threads, uint32_t frame_size, bool embed_assets,
                           int format) {
  check_coding(Coding{format, level});
  check_frame_size(frame_size);
  WriteOptions o;
  o.level = level;
  o.format = format;
  o.threads = threads;
  o.frame_size = frame_size;
  o.embed_assets = embed_assets;
  return o;
}

namespace {

py::bytes to_bytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

// compress_container and decompress_container as they are, but with the
// writer and reader in reach of the progress report (`progress`: None, or a
// callable for ProgressReport: bytes of the text packed; bytes of the
// container unpacked).
py::bytes pack_with_engine(const py::handle& data, const EngineRef& engine,
                           const WriteOptions& options, const py::object& progress) {
  const BytesArg arg(data, "data");
  ProgressReport report(progress, arg.view().size());
  report.start();
  std::string out;
  {
    py::gil_scoped_release unlocked;
    Writer writer(engine, options, check_signals);
    report.track([&writer] { return writer.bytes_coded_or_coding(); });
    out.reserve(arg.view().size() / 3 + 64);
    writer.write(arg.view(), out);
    writer.finish(out);
    report.track({});
  }
  report.finish();
  return to_bytes(out);
}

py::object unpack_with_engine(const py::handle& data, const EngineRef& engine, int threads,
                              const std::optional<std::string>& encoding, const std::string& errors,
                              const py::object& progress) {
  const BytesArg arg(data, "data");
  const std::string_view input = arg.view();
  ProgressReport report(progress, input.size());
  report.start();
  std::string out;
  {
    py::gil_scoped_release unlocked;
    Reader reader(engine, ReadOptions{threads, true}, check_signals);
    report.track([&reader] { return reader.bytes_decoded(); });
    // Fed in slices so that the reader's copy of its input stays small.
    constexpr size_t SLICE = 1u << 20;
    for (size_t at = 0;;) {
      while (reader.step(out)) {
      }
      if (at >= input.size()) break;
      const size_t n = std::min(SLICE, input.size() - at);
      reader.feed(input.substr(at, n));
      at += n;
    }
    reader.finish(out);
    report.track({});
  }
  report.finish();
  return decode_text(out, encoding, errors);
}

}  // namespace

py::object decode_text(const std::string& text, const std::optional<std::string>& encoding,
                       const std::string& errors) {
  if (!encoding) return to_bytes(text);
  if (*encoding == "utf-8" && errors == "strict") return decode_utf8(text);
  return to_bytes(text).attr("decode")(*encoding, errors);
}

ContainerCompressor::ContainerCompressor(EngineRef engine, const WriteOptions& options)
    : engine_(engine), options_(options), writer_(std::move(engine), options, check_signals) {}

py::bytes ContainerCompressor::take_ready() {
  py::bytes out = to_bytes(ready_);
  ready_.clear();
  return out;
}

py::bytes ContainerCompressor::compress(const TextLike& data) {
  const BytesArg arg(data, "data");
  if (finished_) throw py::value_error("compressor was already flushed");
  {
    py::gil_scoped_release unlocked;
    writer_.write(arg.view(), ready_);
  }
  return take_ready();
}

bool ContainerCompressor::end_member() {
  if (writer_.bytes_out() == 0) return false;
  {
    py::gil_scoped_release unlocked;
    writer_.finish(ready_);
  }
  ended_in_ += writer_.bytes_in();
  ended_out_ += writer_.bytes_out();
  ++members_ended_;
  writer_ = Writer(engine_, options_, check_signals);
  return true;
}

py::bytes ContainerCompressor::flush(int mode) {
  if (mode != FLUSH_FRAME && mode != FLUSH_MEMBER && mode != FLUSH_FINISH)
    throw py::value_error("flush mode must be FLUSH_FRAME, FLUSH_MEMBER or FLUSH_FINISH, not " +
                          std::to_string(mode));
  if (finished_) throw py::value_error("compressor was already flushed");
  if (mode == FLUSH_FRAME) {
    // Nothing handed over since the member began: no frame to end, and no
    // header to write yet.
    if (writer_.bytes_in() > 0) {
      py::gil_scoped_release unlocked;
      writer_.flush(ready_);
    }
  } else if (mode == FLUSH_MEMBER) {
    end_member();
  } else {
    // The stream ends with the member in progress; when a member flush
    // ended the last one and nothing came after it, the stream is complete
    // already. Zero bytes are never a whole stream: with no data at all,
    // the member of an empty text is written.
    if (!end_member() && members_ended_ == 0) {
      py::gil_scoped_release unlocked;
      writer_.finish(ready_);
    }
    finished_ = true;
  }
  return take_ready();
}

ContainerDecompressor::ContainerDecompressor(EngineRef engine, int threads, bool single_member)
    : reader_(std::move(engine), ReadOptions{threads, true}, check_signals),
      single_member_(single_member) {}

py::bytes ContainerDecompressor::take(Py_ssize_t max_length) {
  const size_t held = held_back();
  const size_t n = max_length < 0 ? held : std::min(held, static_cast<size_t>(max_length));
  py::bytes out(pending_.data() + handed_out_, n);
  // The front is dropped only once all of it is handed out, so that many
  // small reads do not move the rest again and again.
  handed_out_ += n;
  if (handed_out_ == pending_.size()) {
    pending_.clear();
    handed_out_ = 0;
  }
  return out;
}

py::bytes ContainerDecompressor::decompress(const TextLike& data, Py_ssize_t max_length) {
  const BytesArg arg(data, "data");
  if (eof_) {
    PyErr_SetString(PyExc_EOFError, "Already at end of stream");
    throw py::error_already_set();
  }
  if (finished_) throw py::value_error("decompressor was already flushed");
  bool limited = false;
  {
    py::gil_scoped_release unlocked;
    // New input goes on to the threads as soon as its frames are whole,
    // without waiting for the frames before it, so the caller can read more
    // meanwhile. Without new input, the frames in flight are waited for:
    // that is how a caller whose writer flushed and paused gets their text.
    const bool input_paused = arg.view().empty();
    if (!input_paused) reader_.feed(arg.view());
    // Decoding stops once the caller's limit is met, so a member of many
    // frames is not decoded into memory all at once.
    const auto wanted = [&] {
      return max_length < 0 || held_back() < static_cast<size_t>(max_length);
    };
    const auto step = [&] {
      return input_paused ? reader_.step_waiting(pending_) : reader_.step(pending_);
    };
    while (wanted() && !member_done() && step()) {
    }
    limited = !wanted();
  }
  py::bytes out = take(max_length);
  // eof only once every byte of text has been handed out, as with lzma: a
  // caller that sees eof has nothing more to ask for.
  if (member_done() && held_back() == 0) {
    eof_ = true;
    unused_ = std::string(reader_.unconsumed());
  }
  // More text may come without more input while some is held back, while
  // the limit stopped decoding early, or while frames are being decoded.
  needs_input_ = !eof_ && held_back() == 0 && !limited && !member_done() && !reader_.decoding();
  return out;
}

py::bytes ContainerDecompressor::flush() {
  if (finished_) throw py::value_error("decompressor was already flushed");
  {
    py::gil_scoped_release unlocked;
    // A single member ends at its end record, whatever follows it. Zero
    // bytes are no container: a crash or a full disk leaves such a file, and
    // reading it as an empty text would lose the document silently.
    while (!member_done() && reader_.step(pending_)) {
    }
    if (!member_done()) reader_.finish(pending_);
  }
  finished_ = true;
  return take(-1);
}

py::bytes ContainerDecompressor::unused_data() const { return py::bytes(unused_); }

namespace {

py::bytes pack(const TextLike& data, int level, int threads, uint32_t frame_size, bool embed_assets,
               const py::object& progress, int format, const EngineHandle* engine) {
  return pack_with_engine(data, engine_or_current(engine),
                          write_options(level, threads, frame_size, embed_assets, format),
                          progress);
}

py::object unpack(const BytesLike& data, int threads, const std::optional<std::string>& encoding,
                  const std::string& errors, const py::object& progress,
                  const EngineHandle* engine) {
  return unpack_with_engine(data, engine_or_current(engine), threads, encoding, errors, progress);
}

}  // namespace

void register_container(py::module_& m) {
  m.attr("MIN_LEVEL") = MIN_LEVEL;
  m.attr("DEFAULT_LEVEL") = DEFAULT_LEVEL;
  m.attr("DEFAULT_PACK_LEVEL") = DEFAULT_PACK_LEVEL;
  m.attr("MAX_LEVEL") = MAX_LEVEL;
  m.attr("FORMAT_1") = FORMAT_1;
  m.attr("FORMAT_2") = FORMAT_2;
  m.attr("DEFAULT_FRAME_SIZE") = DEFAULT_FRAME_SIZE;
  m.attr("MIN_FRAME_SIZE") = MIN_FRAME_SIZE;
  m.attr("MAX_FRAME_SIZE") = MAX_FRAME_SIZE;
  m.attr("FLUSH_FRAME") = static_cast<int>(FLUSH_FRAME);
  m.attr("FLUSH_MEMBER") = static_cast<int>(FLUSH_MEMBER);
  m.attr("FLUSH_FINISH") = static_cast<int>(FLUSH_FINISH);
  m.def("pack", &pack,
        "Compresses text or bytes into a self-checking .brx container (at DEFAULT_PACK_LEVEL "
        "unless level is given).",
        py::arg("data"), py::kw_only(), py::arg("level") = DEFAULT_PACK_LEVEL,
        py::arg("threads") = 0, py::arg("frame_size") = DEFAULT_FRAME_SIZE,
        py::arg("embed_assets") = false, py::arg("progress") = py::none(),
        py::arg("format") = FORMAT_1, py::arg("engine") = py::none());
  m.def("unpack", &unpack, "Restores the text of a .brx container (bytes when encoding is None).",
        py::arg("data"), py::kw_only(), py::arg("threads") = 0, py::arg("encoding") = "utf-8",
        py::arg("errors") = "strict", py::arg("progress") = py::none(),
        py::arg("engine") = py::none());
  m.def(
      "fingerprint", [] { return current_engine()->fingerprint; },
      "The 64-bit fingerprint of the engine's word list and router state.");
  py::class_<ContainerCompressor>(m, "BrevixCompressor",
                                  "Compresses data incrementally into one .brx container member.")
      .def(py::init([](int level, int threads, uint32_t frame_size, bool embed_assets, int format,
                       const EngineHandle* engine) {
             return ContainerCompressor(
                 engine_or_current(engine),
                 write_options(level, threads, frame_size, embed_assets, format));
           }),
           py::kw_only(), py::arg("level") = DEFAULT_PACK_LEVEL, py::arg("threads") = 0,
           py::arg("frame_size") = DEFAULT_FRAME_SIZE, py::arg("embed_assets") = false,
           py::arg("format") = FORMAT_1, py::arg("engine") = py::none())
      .def("compress", &ContainerCompressor::compress, py::arg("data"),
           "Takes more data; returns the container bytes that are ready.")
      .def("flush", &ContainerCompressor::flush,
           "Finishes the member; returns the remaining bytes.",
           py::arg("mode") = static_cast<int>(FLUSH_FINISH))
      .def_property_readonly("bytes_in", &ContainerCompressor::bytes_in)
      .def_property_readonly("bytes_out", &ContainerCompressor::bytes_out);
  py::class_<ContainerDecompressor>(m, "BrevixDecompressor",
                                    "Decompresses .brx data incrementally; concatenated members "
                                    "give the concatenation of their texts.")
      .def(py::init([](int threads, const EngineHandle* engine) {
             return ContainerDecompressor(engine_or_current(engine), threads, true);
           }),
           py::kw_only(), py::arg("threads") = 0, py::arg("engine") = py::none())
      .def("decompress", &ContainerDecompressor::decompress, py::arg("data"),
           py::arg("max_length") = -1,
           "Takes more container bytes; returns at most max_length bytes of the data "
           "decoded so far (all of it when max_length is negative).")
      .def("flush", &ContainerDecompressor::flush,
           "Declares the end of the input; returns the rest of the data, or raises "
           "ValueError when the input was cut short.")
      .def_property_readonly("at_member_boundary", &ContainerDecompressor::at_member_boundary)
      .def_property_readonly("eof", &ContainerDecompressor::eof,
                             "True once the end of the member has been read.")
      .def_property_readonly("unused_data", &ContainerDecompressor::unused_data,
                             "The bytes that followed the end of the member.")
      .def_property_readonly("needs_input", &ContainerDecompressor::needs_input,
                             "False while decompress() can return more data without more input.");
  // The reader behind brevix.open: concatenated members as one text.
  m.def(
      "_StreamDecompressor",
      [](int threads, const EngineHandle* engine) {
        return ContainerDecompressor(engine_or_current(engine), threads, false);
      },
      py::kw_only(), py::arg("threads") = 0, py::arg("engine") = py::none());
}

}  // namespace brevix::python
