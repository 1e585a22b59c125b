// The brevix extension module: the process's engine (vocabulary and router
// state) and the four module functions, plus the container functions
// registered from the Python package's side.
//
// The engine is an immutable snapshot: init and train build a new one and
// swap it in whole, and every call codes with the snapshot that was current
// when it started. Coding runs without the interpreter lock, so Python
// threads compress and decompress in parallel.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "asset_loader.h"
#include "engine.h"
#include "python_api.h"
#include "router_file.h"
#include "router_training.h"

namespace py = pybind11;
using brevix::EngineRef;

namespace {

std::mutex g_engine_mutex;  // guards the two below
EngineRef g_engine;
bool g_initialized = false;

void publish(EngineRef engine) {
  const std::lock_guard<std::mutex> lock(g_engine_mutex);
  g_engine = std::move(engine);
}

// std::ostream on no buffer: everything written to it is dropped.
struct Discard : std::ostream {
  Discard() : std::ostream(nullptr) {}
};

// The router loader's one refusal of its own (a number beyond the 32-bit
// range) reaches Python as the IndexError "stoi" it always has; the other
// asset errors are ValueErrors.
[[noreturn]] void raise_router_error(const brevix::AssetError& e) {
  if (e.kind() == brevix::AssetErrorKind::limits) throw py::index_error(e.cause());
  throw;
}

void py_init(const std::string& vocab_path, const std::string& router_path, bool quiet) {
  py::gil_scoped_release unlocked;
  Discard discard;
  std::ostream& log = quiet ? static_cast<std::ostream&>(discard) : std::cerr;
  // The embedded assets, silently: the engine built when brevix was built.
  if (vocab_path.empty() && router_path.empty() && quiet) {
    publish(brevix::default_engine());
    const std::lock_guard<std::mutex> lock(g_engine_mutex);
    g_initialized = true;
    return;
  }
  using brevix::MissingFile;
  const VocabData vocab = brevix::load_vocab(vocab_path, MissingFile::use_embedded, log);
  TransitionMatrix router;
  try {
    try {
      router = brevix::load_router_state(router_path, MissingFile::use_embedded, log);
      brevix::check_router(router, vocab.expert_count);
    } catch (const brevix::AssetError& e) {
      raise_router_error(e);
    }
  } catch (...) {
    // An unreadable router state leaves the new vocabulary in place beside
    // the previous router state.
    const std::lock_guard<std::mutex> lock(g_engine_mutex);
    if (g_initialized) g_engine = brevix::make_engine(vocab, g_engine->router);
    throw;
  }
  EngineRef engine = brevix::make_engine(vocab, std::move(router));
  const std::lock_guard<std::mutex> lock(g_engine_mutex);
  g_engine = std::move(engine);
  g_initialized = true;
}

// A corpus argument names a file when the file system knows an entry by that
// name; a text that cannot even be a name (too long, or holding a NUL byte)
// names nothing.
bool names_existing_entry(const std::string& corpus_or_path) {
  if (corpus_or_path.empty() || corpus_or_path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(corpus_or_path), ec) && !ec;
}

std::string read_corpus_file(const std::string& path) {
  std::error_code ec;
  std::ifstream in;
  if (!std::filesystem::is_directory(path, ec)) in.open(path, std::ios::binary);
  if (!in.is_open())
    throw brevix::FileAccessError(brevix::ErrorKind::io, "Cannot open corpus file: " + path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw brevix::FileAccessError(brevix::ErrorKind::io, "Cannot open corpus file: " + path);
  return content;
}

// Training as the module function reports it: two progress lines on the
// standard output, each flushed at once so a host process shows the first
// before the long part, and the state saved before the second.
TransitionMatrix train_and_save(const VocabData& vocab, const std::string& corpus_text,
                                const std::string& output_filepath) {
  std::cout << "--- ROUTER TRAINING PHASE STARTED ---\n" << std::flush;
  TransitionMatrix router = train_router(vocab, corpus_text);
  save_router(router, output_filepath);
  std::cout << "Training completed. Saved pre-trained matrix to '" << output_filepath << "'.\n\n"
            << std::flush;
  return router;
}

void py_train(const std::string& corpus_or_path, const std::string& output_filepath, bool quiet) {
  // Training writes nothing to the error stream, so `quiet` has nothing to
  // silence; it stays for the callers that pass it.
  (void)quiet;
  const EngineRef engine = brevix::python::current_engine();
  py::gil_scoped_release unlocked;
  const std::string corpus_text =
      names_existing_entry(corpus_or_path) ? read_corpus_file(corpus_or_path) : corpus_or_path;
  const VocabData vocab = engine->vocab.to_vocab_data();
  TransitionMatrix router = train_and_save(vocab, corpus_text, output_filepath);
  publish(brevix::make_engine(engine->vocab, std::move(router)));
}

py::bytes py_compress(const brevix::python::TextLike& text, int level,
                      const brevix::python::EngineHandle* engine_handle, int format) {
  const brevix::python::BytesArg arg(text, "text");
  const brevix::Coding coding{format, level};
  brevix::check_coding(coding);
  const EngineRef engine = brevix::python::engine_or_current(engine_handle);
  std::vector<uint8_t> packed;
  {
    py::gil_scoped_release unlocked;
    const codec_detail::ScopedInterruptCheck interruptible(brevix::python::check_signals);
    packed = brevix::compress_frame(*engine, arg.view(), coding);
  }
  return py::bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
}

py::object py_decompress(const brevix::python::TextLike& packed_bytes,
                         const std::optional<std::string>& encoding, const std::string& errors,
                         const py::object& max_size,
                         const brevix::python::EngineHandle* engine_handle) {
  const brevix::python::PackedArg arg(packed_bytes, "packed_bytes");
  const brevix::python::RawLimit limit(max_size);
  const EngineRef engine = brevix::python::engine_or_current(engine_handle);
  std::string text;
  {
    py::gil_scoped_release unlocked;
    const codec_detail::ScopedInterruptCheck interruptible(brevix::python::check_signals);
    try {
      text = limit.decode(*engine, arg.view(), limit.for_size(arg.view().size()));
    } catch (const brevix::KindedError& e) {
      std::rethrow_exception(e.with_message(arg.explain(e.message())));
    } catch (const std::length_error& e) {
      throw std::length_error(arg.explain(e.what()));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(arg.explain(e.what()));
    }
  }
  return brevix::python::decode_text(text, encoding, errors);
}

}  // namespace

EngineRef brevix::python::current_engine() {
  {
    const std::lock_guard<std::mutex> lock(g_engine_mutex);
    if (g_initialized) return g_engine;
  }
  py_init("", "", true);
  const std::lock_guard<std::mutex> lock(g_engine_mutex);
  return g_engine;
}

PYBIND11_MODULE(_brevix, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "brevix Python extension module";
  brevix::python::register_errors(m);
  brevix::python::register_engine(m);
  m.def("init", &py_init, "Initializes or re-loads brevix engine with optional custom asset paths.",
        py::arg("vocab_path") = "", py::arg("router_path") = "", py::arg("quiet") = true);
  m.def("compress", &py_compress, "Compresses a string into brevix bytes.", py::arg("text"),
        py::kw_only(), py::arg("level") = brevix::DEFAULT_LEVEL, py::arg("engine") = py::none(),
        py::arg("format") = brevix::FORMAT_1);
  m.def("decompress", &py_decompress, "Decompresses brevix bytes back into a string.",
        py::arg("packed_bytes"), py::kw_only(), py::arg("encoding") = "utf-8",
        py::arg("errors") = "strict", py::arg("max_size") = py::ellipsis(),
        py::arg("engine") = py::none());
  m.def("train", &py_train, "Trains the router state matrix on a text string or corpus file.",
        py::arg("corpus_or_path"), py::arg("output_filepath") = "router_stateless_v4.json",
        py::arg("quiet") = false);
  m.attr("__version__") = BREVIX_VERSION;
  brevix::python::register_container(m);
  brevix::python::register_frame_scan(m);
  brevix::python::register_batch(m);
  brevix::python::register_arrow(m);
  brevix::python::register_training(m);
}
