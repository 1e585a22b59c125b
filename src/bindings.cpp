// The brevix extension module: one engine state per process (vocabulary and
// router matrix) and the four module functions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "codec.h"
#include "router.h"
#include "vocab.h"

namespace py = pybind11;

namespace {

VocabData g_vd;
TransitionMatrix g_matrix;
bool g_initialized = false;
// Tokenizer tables of g_vd's keys, rebuilt whenever g_vd is replaced.
std::optional<VocabKeyIndex> g_key_index;

// Silences std::cerr for its lifetime; the previous buffer comes back also
// when the scope is left by an exception.
class SilenceStderr {
 public:
  // Switched in the body: null_buf is constructed after old_buf.
  SilenceStderr() { old_buf = std::cerr.rdbuf(null_buf.rdbuf()); }
  ~SilenceStderr() { std::cerr.rdbuf(old_buf); }
  SilenceStderr(const SilenceStderr&) = delete;
  SilenceStderr& operator=(const SilenceStderr&) = delete;

 private:
  std::streambuf* old_buf = nullptr;
  std::ostringstream null_buf;
};

// Refuses a router state the codec cannot run on, before it replaces the
// engine's matrix.
void check_router_shape(const TransitionMatrix& matrix, int expert_count) {
  if (!is_square_matrix(matrix, expert_count))
    throw std::invalid_argument("router state must have " + std::to_string(expert_count) +
                                " rows of " + std::to_string(expert_count) + " cells");
}

void py_init(const std::string& vocab_path, const std::string& router_path, bool quiet) {
  {
    std::optional<SilenceStderr> silence;
    if (quiet) silence.emplace();
    VocabData vd = load_and_partition_wordlist(vocab_path);
    if (vd.expert_size > codec_detail::MAX_EXPERT_SIZE)
      throw std::invalid_argument(
          "word list too long: packed streams index at most 1048576 entries (32768 per "
          "expert); this one needs " +
          std::to_string(vd.expert_size) + " per expert");
    VocabKeyIndex key_index(vd.vocab_to_idx);
    g_vd = std::move(vd);
    g_key_index = std::move(key_index);
    TransitionMatrix matrix = load_router(router_path, g_vd.expert_count);
    check_router_shape(matrix, g_vd.expert_count);
    g_matrix = std::move(matrix);
  }
  g_initialized = true;
}

void ensure_initialized() {
  if (!g_initialized) py_init("", "", true);
}

py::bytes py_compress(std::string_view text) {
  ensure_initialized();
  const std::vector<uint8_t> packed = codec_detail::compress(
      text, g_vd.vocab_to_idx, *g_key_index, g_matrix, g_vd.expert_count, g_vd.expert_size);
  return py::bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
}

py::str py_decompress(std::string_view packed_bytes) {
  ensure_initialized();
  const std::string text = codec_detail::decompress(packed_bytes, g_vd.vocab, g_vd.vocab_to_idx,
                                                    g_matrix, g_vd.expert_count, g_vd.expert_size);
  // Strict decoding: a text that was not UTF-8 raises UnicodeDecodeError.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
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
  if (!in.is_open()) throw std::runtime_error("Cannot open corpus file: " + path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot open corpus file: " + path);
  return content;
}

void py_train(const std::string& corpus_or_path, const std::string& output_filepath, bool quiet) {
  ensure_initialized();
  const std::string corpus_text =
      names_existing_entry(corpus_or_path) ? read_corpus_file(corpus_or_path) : corpus_or_path;
  std::optional<SilenceStderr> silence;
  if (quiet) silence.emplace();
  g_matrix = train_router_on_corpus(corpus_text, g_vd.vocab_to_idx, g_vd.expert_count,
                                    g_vd.expert_size, output_filepath);
}

}  // namespace

PYBIND11_MODULE(brevix, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "brevix Python extension module";
  m.def("init", &py_init, "Initializes or re-loads brevix engine with optional custom asset paths.",
        py::arg("vocab_path") = "", py::arg("router_path") = "", py::arg("quiet") = true);
  m.def("compress", &py_compress, "Compresses a string into brevix bytes.", py::arg("text"));
  m.def("decompress", &py_decompress, "Decompresses brevix bytes back into a string.",
        py::arg("packed_bytes"));
  m.def("train", &py_train, "Trains the router state matrix on a text string or corpus file.",
        py::arg("corpus_or_path"), py::arg("output_filepath") = "router_stateless_v4.json",
        py::arg("quiet") = false);
}
