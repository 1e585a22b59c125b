// Coding many texts in one call, engines as Python objects, and the Arrow
// column paths.
//
// A batch takes one engine snapshot at its start and codes every item with
// it on a few native threads while the interpreter lock is released; the
// results keep the input's order and are byte for byte what one call per
// item would give. An item that fails is reported by its position, and when
// several fail the lowest position is the one reported, whatever the thread
// count.
//
// Engines handed to Python are immutable snapshots: coding with one never
// consults the process's engine, so init and train elsewhere in the process
// cannot change what it does. They pickle as their fingerprint plus, unless
// they are the embedded defaults, their assets; unpickling rebuilds them
// and refuses assets whose fingerprint differs from the one recorded.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "asset_loader.h"
#include "brx.h"
#include "engine.h"
#include "parallel.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {
namespace {

// ---------------------------------------------------------------------------
// Engines as Python objects

[[noreturn]] void fail_fingerprint(uint64_t expected, uint64_t actual, const char* what) {
  throw std::invalid_argument(std::string(what) + " have the fingerprint " +
                              format_fingerprint(actual) + ", not the expected " +
                              format_fingerprint(expected));
}

EngineRef build_engine(std::string_view assets) {
  py::gil_scoped_release unlocked;
  return engine_from_asset_bytes(assets);
}

// A process that receives the same engine with every task (pickled, from
// a pool) builds it once: engines built from asset bytes are cached by
// fingerprint, for those very bytes.
EngineHandle engine_from_assets(const py::object& data, const std::optional<uint64_t>& expected) {
  const BytesArg arg(data, "data");
  if (expected)
    if (EngineRef cached = cached_engine(*expected, arg.view())) return EngineHandle{cached};
  EngineRef engine = build_engine(arg.view());
  if (expected && engine->fingerprint != *expected)
    fail_fingerprint(*expected, engine->fingerprint, "the assets");
  remember_engine(engine, arg.view());
  return EngineHandle{std::move(engine)};
}

py::bytes export_assets(const EngineRef& engine) {
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    bytes = asset_bytes(*engine);
  }
  return py::bytes(bytes.data(), bytes.size());
}

bool is_embedded_default(const Engine& engine) {
  return engine.fingerprint == default_engine()->fingerprint;
}

// Pickled state: (fingerprint, assets), the assets None for the embedded
// defaults, which every build of one version holds already.
py::tuple engine_state(const EngineHandle& handle) {
  const Engine& engine = *handle.engine;
  if (is_embedded_default(engine)) return py::make_tuple(engine.fingerprint, py::none());
  return py::make_tuple(engine.fingerprint, export_assets(handle.engine));
}

EngineHandle engine_from_state(const py::tuple& state) {
  if (state.size() != 2) throw std::invalid_argument("an engine's state is (fingerprint, assets)");
  const auto fingerprint = state[0].cast<uint64_t>();
  if (state[1].is_none()) {
    EngineRef engine = default_engine();
    if (engine->fingerprint != fingerprint)
      fail_fingerprint(fingerprint, engine->fingerprint, "this build's embedded assets");
    return EngineHandle{std::move(engine)};
  }
  return engine_from_assets(state[1], fingerprint);
}

// ---------------------------------------------------------------------------
// Errors that name the item

// The same kind of exception with "item N: " before its message, so the
// Python exception type stays the one a single call would raise.
[[noreturn]] void rethrow_at(size_t index, const std::exception_ptr& error) {
  const std::string where = "item " + std::to_string(index) + ": ";
  try {
    std::rethrow_exception(error);
  } catch (const FormatError& e) {
    throw FormatError(where + e.what());
  } catch (const std::length_error& e) {
    throw std::length_error(where + e.what());
  } catch (const std::out_of_range& e) {
    throw std::out_of_range(where + e.what());
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(where + e.what());
  } catch (const std::overflow_error& e) {
    throw std::overflow_error(where + e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(where + e.what());
  } catch (...) {
    throw std::runtime_error(where + "unknown error");
  }
}

// An item that failed: its position and what it threw.
struct ItemFailure {
  size_t index;
  std::exception_ptr error;
};

// The failure at the lowest position among those seen. Items are handed
// out in increasing order, so every item before a failing one has been
// started by the time it fails and runs to its end: the lowest recorded
// position is the first failing item of the whole batch.
class FirstFailure {
 public:
  void record(size_t index, std::exception_ptr error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < lowest_.load()) {
      lowest_ = index;
      error_ = std::move(error);
    }
  }
  // True when an item at a lower position has failed already, so coding
  // this one would be wasted.
  bool precedes(size_t index) const { return lowest_.load(std::memory_order_relaxed) < index; }
  void throw_if_any() const {
    if (error_) throw ItemFailure{lowest_.load(), error_};
  }

 private:
  std::mutex mutex_;
  std::atomic<size_t> lowest_{SIZE_MAX};
  std::exception_ptr error_;
};

// A batch is coded in rounds of this many input bytes, checking for Ctrl-C
// between rounds.
constexpr size_t ROUND_BYTES = 4u << 20;
// Below this many input bytes per thread, starting a thread costs more
// than it saves.
constexpr size_t MIN_BYTES_PER_THREAD = 16u << 10;
// Counted for every item on top of its bytes, so rounds of empty items end.
constexpr size_t ITEM_COST_BYTES = 64;

int threads_for(size_t round_bytes, size_t count, int requested) {
  const size_t useful = std::max<size_t>(1, round_bytes / MIN_BYTES_PER_THREAD);
  return static_cast<int>(std::min(
      {static_cast<size_t>(resolve_threads(requested)), useful, std::max<size_t>(count, 1)}));
}

// Runs code(i) for every i below sizes.size() (sizes[i]: the input bytes of
// item i) on up to `threads` threads, round by round, polling for signals
// on the calling thread between rounds. Skips the items after a failure and
// throws ItemFailure for the first failing item.
template <typename Code>
void code_items_or_fail(const std::vector<size_t>& sizes, int threads, Code&& code) {
  FirstFailure failure;
  size_t begin = 0;
  while (begin < sizes.size()) {
    size_t end = begin;
    size_t round_bytes = 0;
    while (end < sizes.size() && round_bytes < ROUND_BYTES)
      round_bytes += sizes[end++] + ITEM_COST_BYTES;
    parallel_for(end - begin, threads_for(round_bytes, end - begin, threads), [&](size_t k) {
      const size_t i = begin + k;
      if (failure.precedes(i)) return;
      try {
        code(i);
      } catch (...) {
        failure.record(i, std::current_exception());
      }
    });
    failure.throw_if_any();
    begin = end;
    if (begin < sizes.size()) check_signals();
  }
}

// As code_items_or_fail, raising the failing item's own error with its
// position in the message.
template <typename Code>
void code_items(const std::vector<size_t>& sizes, int threads, Code&& code) {
  try {
    code_items_or_fail(sizes, threads, std::forward<Code>(code));
  } catch (const ItemFailure& failure) {
    rethrow_at(failure.index, failure.error);
  }
}

// The coded items of a batch. Each is copied, as soon as it is done, to the
// end of an arena of the thread that coded it, and the coder's own vector
// is freed at once: kept alive one by one, a batch's results end up as
// many small heap blocks between the coder's short-lived ones, and the
// allocator's searches through the fragmented heap grow until they cost a
// third of the coding time.
class ResultStore {
 public:
  explicit ResultStore(size_t count) : places_(count) {}

  // Called once per item, from the thread that coded it.
  void put(size_t index, std::string_view bytes) {
    std::string& arena = arena_of_this_thread();
    places_[index] = Place{&arena, arena.size(), bytes.size()};
    arena.append(bytes);
  }
  // Empty for an item that was not put (a null, or one after a failure).
  std::string_view get(size_t index) const {
    const Place& p = places_[index];
    if (p.arena == nullptr) return {};
    return std::string_view(*p.arena).substr(p.offset, p.size);
  }
  size_t size() const { return places_.size(); }
  uint64_t total_bytes() const {
    uint64_t total = 0;
    for (const std::string& arena : arenas_) total += arena.size();
    return total;
  }

 private:
  struct Place {
    const std::string* arena = nullptr;
    size_t offset = 0;
    size_t size = 0;
  };

  std::string& arena_of_this_thread() {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = arena_of_.try_emplace(std::this_thread::get_id(), nullptr);
    if (inserted) it->second = &arenas_.emplace_back();
    return *it->second;
  }

  std::vector<Place> places_;
  std::mutex mutex_;  // guards the two below
  std::deque<std::string> arenas_;
  std::unordered_map<std::thread::id, std::string*> arena_of_;
};

std::string_view as_chars(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------
// Items of a Python sequence

// The bytes of every item, viewed in place where the object is immutable
// (bytes, and str through its cached UTF-8 form) and copied where another
// thread could change it while the lock is released (bytearray). `owner`
// keeps the items alive.
struct ItemBytes {
  py::object owner;
  std::vector<std::string_view> views;
  std::vector<size_t> sizes;
  std::deque<std::string> copies;
};

std::string type_name(const py::handle& obj) {
  return py::str(py::type::of(obj).attr("__name__")).cast<std::string>();
}

std::string_view item_view(const py::handle& item, size_t index, bool allow_str,
                           std::deque<std::string>& copies) {
  PyObject* obj = item.ptr();
  if (PyBytes_Check(obj))
    return std::string_view(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
  if (PyByteArray_Check(obj)) {
    copies.emplace_back(PyByteArray_AS_STRING(obj), static_cast<size_t>(PyByteArray_GET_SIZE(obj)));
    return copies.back();
  }
  if (!PyUnicode_Check(obj)) {
    std::string copy;
    if (copy_buffer(obj, copy)) return copies.emplace_back(std::move(copy));
  }
  const std::string where = "item " + std::to_string(index) + ": ";
  if (allow_str && PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      throw py::type_error(where + "a str without a UTF-8 form (lone surrogates)");
    }
    return std::string_view(utf8, static_cast<size_t>(size));
  }
  throw py::type_error(
      where +
      (allow_str ? "must be str, bytes or bytearray, not " : "must be bytes or bytearray, not ") +
      type_name(item));
}

ItemBytes item_bytes(const py::handle& items, bool allow_str) {
  if (PyUnicode_Check(items.ptr()) || PyBytes_Check(items.ptr()) || PyByteArray_Check(items.ptr()))
    throw py::type_error("expected a sequence or iterable of items, not a single " +
                         type_name(items));
  PyObject* fast = PySequence_Fast(items.ptr(), "expected a sequence or iterable of items");
  if (fast == nullptr) throw py::error_already_set();
  ItemBytes out;
  out.owner = py::reinterpret_steal<py::object>(fast);
  const auto count = static_cast<size_t>(PySequence_Fast_GET_SIZE(fast));
  PyObject** elements = PySequence_Fast_ITEMS(fast);
  out.views.reserve(count);
  out.sizes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out.views.push_back(item_view(py::handle(elements[i]), i, allow_str, out.copies));
    out.sizes.push_back(out.views.back().size());
  }
  return out;
}

// A UnicodeDecodeError for item `index`, as decoding it alone would raise,
// with the position in its reason.
[[noreturn]] void raise_decode_error(size_t index, std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (decoded != nullptr) {
    Py_DECREF(decoded);
    throw std::logic_error("valid UTF-8 reported as invalid");
  }
  py::error_already_set original;
  if (!original.matches(PyExc_UnicodeDecodeError)) throw original;
  const py::object error = original.value();
  const std::string reason =
      "item " + std::to_string(index) + ": " + error.attr("reason").cast<std::string>();
  const py::object replacement = py::reinterpret_borrow<py::object>(PyExc_UnicodeDecodeError)(
      error.attr("encoding"), error.attr("object"), error.attr("start"), error.attr("end"), reason);
  PyErr_SetObject(PyExc_UnicodeDecodeError, replacement.ptr());
  throw py::error_already_set();
}

// A batch's limit on decoded text: an explicit max_size holds each item to
// it, while the default limit counts the whole batch, so that many small
// hostile items cannot each demand the default's floor.
class BatchLimit {
 public:
  BatchLimit(RawLimit limit, const std::vector<size_t>& sizes) : limit_(limit) {
    uint64_t packed = 0;
    for (size_t size : sizes) packed += size;
    batch_ = limit_.for_size(packed);
  }

  // Called from several threads at once; under the default, each item may
  // have what the items decoded before it left over.
  std::string decode(const Engine& engine, std::string_view packed) {
    if (!limit_.is_default()) return limit_.decode(engine, packed, batch_);
    const uint64_t used = produced_.load();
    std::string text;
    try {
      text = decompress_raw(engine, packed, used >= batch_ ? 0 : batch_ - used);
    } catch (const codec_detail::SizeLimitExceeded&) {
      throw codec_detail::SizeLimitExceeded(
          "the batch's streams decode to more than the limit of " + std::to_string(batch_) +
          " bytes together, the default for untrusted input (the larger of 64 MiB and 1024 "
          "times the batch's packed size): pass max_size=N to hold each item to N bytes "
          "instead, or max_size=None for no limit");
    }
    produced_ += text.size();
    return text;
  }

 private:
  RawLimit limit_;
  uint64_t batch_;
  std::atomic<uint64_t> produced_{0};
};

py::list compress_many(const py::object& texts, int threads, int level,
                       const EngineHandle* engine_handle) {
  check_level(level);
  // The snapshot comes first: an iterable that swaps the process's engine
  // while it is read does not change the engine of this call.
  const EngineRef engine = engine_or_current(engine_handle);
  const ItemBytes items = item_bytes(texts, true);
  ResultStore packed(items.views.size());
  {
    py::gil_scoped_release unlocked;
    code_items(items.sizes, threads,
               [&](size_t i) { packed.put(i, as_chars(compress_raw(*engine, items.views[i], level))); });
  }
  py::list out(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    const std::string_view item = packed.get(i);
    out[i] = py::bytes(item.data(), item.size());
  }
  return out;
}

py::object decode_item(size_t index, std::string_view text,
                       const std::optional<std::string>& encoding, const std::string& errors) {
  if (!encoding) return py::bytes(text.data(), text.size());
  if (*encoding == "utf-8" && errors == "strict") {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (decoded == nullptr) {
      PyErr_Clear();
      raise_decode_error(index, text);
    }
    return py::reinterpret_steal<py::object>(decoded);
  }
  try {
    return py::bytes(text.data(), text.size()).attr("decode")(*encoding, errors);
  } catch (py::error_already_set& e) {
    e.value().attr("add_note")("item " + std::to_string(index));
    throw;
  }
}

py::list decompress_many(const py::object& packed, int threads,
                         const std::optional<std::string>& encoding, const std::string& errors,
                         const py::object& max_size, const EngineHandle* engine_handle) {
  const EngineRef engine = engine_or_current(engine_handle);
  const ItemBytes items = item_bytes(packed, false);
  BatchLimit limit(RawLimit(max_size), items.sizes);
  ResultStore texts(items.views.size());
  {
    py::gil_scoped_release unlocked;
    code_items(items.sizes, threads,
               [&](size_t i) { texts.put(i, limit.decode(*engine, items.views[i])); });
  }
  py::list out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) out[i] = decode_item(i, texts.get(i), encoding, errors);
  return out;
}

// ---------------------------------------------------------------------------
// Arrow columns: a validity bitmap, an offsets buffer and a data buffer

// Bytes that Python reads in place through the buffer protocol, so the
// Arrow arrays built on them need no copy.
struct OwnedBuffer {
  std::vector<uint8_t> bytes;
};

// One variable-length binary column as Arrow lays it out, for the items
// [offset, offset + length) of its buffers.
class ArrowColumn {
 public:
  ArrowColumn(const py::object& validity, const py::buffer& offsets, const py::object& data,
              size_t offset, size_t length, int offset_width)
      : offset_(offset), length_(length), width_(offset_width) {
    if (width_ != 4 && width_ != 8) throw std::invalid_argument("offset width must be 4 or 8");
    offsets_ = as_bytes(offsets);
    if (!data.is_none()) data_ = as_bytes(data);
    if (!validity.is_none()) {
      validity_ = as_bytes(validity);
      if (validity_.size() * 8 < offset_ + length_)
        throw std::invalid_argument("malformed Arrow array: validity bitmap too short");
    }
    if (offsets_.size() / static_cast<size_t>(width_) < offset_ + length_ + 1)
      throw std::invalid_argument("malformed Arrow array: offsets buffer too short");
  }

  // Checks what coding relies on: offsets that never decrease and stay
  // within the data buffer.
  void check_offsets() const {
    int64_t previous = offset_at(0);
    if (previous < 0) throw std::invalid_argument("malformed Arrow array: negative offset");
    for (size_t i = 1; i <= length_; ++i) {
      const int64_t next = offset_at(i);
      if (next < previous)
        throw std::invalid_argument("malformed Arrow array: offsets decrease at item " +
                                    std::to_string(i - 1));
      previous = next;
    }
    if (static_cast<uint64_t>(previous) > data_.size())
      throw std::invalid_argument("malformed Arrow array: offsets run past the data buffer");
  }

  size_t length() const { return length_; }
  bool is_null(size_t i) const {
    if (validity_.empty()) return false;
    const size_t bit = offset_ + i;
    return ((static_cast<uint8_t>(validity_[bit / 8]) >> (bit % 8)) & 1u) == 0;
  }
  std::string_view item(size_t i) const {
    const auto begin = static_cast<size_t>(offset_at(i));
    return data_.substr(begin, static_cast<size_t>(offset_at(i + 1)) - begin);
  }

 private:
  static std::string_view as_bytes(const py::handle& obj) {
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request();
    if (info.ndim != 1 || info.strides[0] != info.itemsize)
      throw std::invalid_argument("Arrow buffers must be contiguous");
    return std::string_view(static_cast<const char*>(info.ptr),
                            static_cast<size_t>(info.size * info.itemsize));
  }
  int64_t offset_at(size_t i) const {
    const char* at = offsets_.data() + (offset_ + i) * static_cast<size_t>(width_);
    if (width_ == 4) {
      int32_t v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    int64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }

  std::string_view validity_;  // empty: no nulls
  std::string_view offsets_;
  std::string_view data_;
  size_t offset_;
  size_t length_;
  int width_;
};

// The coded column's buffers: the validity bitmap starting at bit 0 (none
// when nothing is null), offsets of `offset_width` bytes and the data.
struct ArrowResult {
  std::optional<OwnedBuffer> validity;
  OwnedBuffer offsets;
  OwnedBuffer data;
  int offset_width = 4;
  size_t null_count = 0;
};

template <typename Int>
void append_offset(std::vector<uint8_t>& out, uint64_t value) {
  const auto v = static_cast<Int>(value);
  const size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

// Lays the coded items end to end. 32-bit offsets are kept when the input
// had them and the output fits.
ArrowResult assemble(const ArrowColumn& column, const ResultStore& coded, int input_width) {
  ArrowResult out;
  const uint64_t total = coded.total_bytes();
  out.offset_width = input_width == 4 && total <= INT32_MAX ? 4 : 8;
  out.offsets.bytes.reserve((coded.size() + 1) * static_cast<size_t>(out.offset_width));
  out.data.bytes.reserve(std::max<uint64_t>(total, 1));
  uint64_t at = 0;
  for (size_t i = 0; i <= coded.size(); ++i) {
    if (out.offset_width == 4)
      append_offset<int32_t>(out.offsets.bytes, at);
    else
      append_offset<int64_t>(out.offsets.bytes, at);
    if (i == coded.size()) break;
    const std::string_view item = coded.get(i);
    out.data.bytes.insert(out.data.bytes.end(), item.begin(), item.end());
    at += item.size();
  }
  for (size_t i = 0; i < column.length(); ++i) out.null_count += column.is_null(i) ? 1 : 0;
  if (out.null_count > 0) {
    OwnedBuffer validity;
    validity.bytes.assign((column.length() + 7) / 8, 0);
    for (size_t i = 0; i < column.length(); ++i)
      if (!column.is_null(i)) validity.bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    out.validity = std::move(validity);
  }
  return out;
}

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF. Returns the length of the valid
// prefix.
size_t valid_utf8_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += len;
  }
  return n;
}

// Thrown for an item whose text is not UTF-8; turned into
// UnicodeDecodeError once the lock is held again.
struct NotUtf8 {};

std::vector<size_t> item_sizes(const ArrowColumn& column) {
  std::vector<size_t> sizes(column.length());
  for (size_t i = 0; i < sizes.size(); ++i)
    sizes[i] = column.is_null(i) ? 0 : column.item(i).size();
  return sizes;
}

ArrowResult compress_arrow(const py::object& validity, const py::buffer& offsets,
                           const py::object& data, size_t offset, size_t length, int offset_width,
                           int threads, int level, const EngineHandle* engine_handle) {
  check_level(level);
  const ArrowColumn column(validity, offsets, data, offset, length, offset_width);
  const EngineRef engine = engine_or_current(engine_handle);
  py::gil_scoped_release unlocked;
  column.check_offsets();
  ResultStore packed(length);
  code_items(item_sizes(column), threads, [&](size_t i) {
    if (!column.is_null(i))
      packed.put(i, as_chars(compress_raw(*engine, column.item(i), level)));
  });
  return assemble(column, packed, offset_width);
}

ArrowResult decompress_arrow(const py::object& validity, const py::buffer& offsets,
                             const py::object& data, size_t offset, size_t length, int offset_width,
                             bool as_text, const py::object& max_size, int threads,
                             const EngineHandle* engine_handle) {
  const ArrowColumn column(validity, offsets, data, offset, length, offset_width);
  const EngineRef engine = engine_or_current(engine_handle);
  const RawLimit raw_limit(max_size);
  ResultStore texts(length);
  try {
    py::gil_scoped_release unlocked;
    column.check_offsets();
    const std::vector<size_t> sizes = item_sizes(column);
    BatchLimit limit(raw_limit, sizes);
    code_items_or_fail(sizes, threads, [&](size_t i) {
      if (column.is_null(i)) return;
      const std::string text = limit.decode(*engine, column.item(i));
      texts.put(i, text);
      if (as_text && valid_utf8_prefix(text) != text.size()) throw NotUtf8();
    });
  } catch (const ItemFailure& failure) {
    try {
      std::rethrow_exception(failure.error);
    } catch (const NotUtf8&) {
      raise_decode_error(failure.index, texts.get(failure.index));
    } catch (...) {
      rethrow_at(failure.index, failure.error);
    }
  }
  ArrowResult out;
  {
    py::gil_scoped_release unlocked;
    out = assemble(column, texts, offset_width);
  }
  return out;
}

py::tuple arrow_result_tuple(ArrowResult result) {
  py::object validity = py::none();
  if (result.validity) validity = py::cast(std::move(*result.validity));
  return py::make_tuple(validity, py::cast(std::move(result.offsets)),
                        py::cast(std::move(result.data)), result.offset_width, result.null_count);
}

// ---------------------------------------------------------------------------
// Containers with a given engine

}  // namespace

void register_engine(py::module_& m) {
  py::class_<EngineHandle>(m, "Engine",
                           "An immutable snapshot of a word list, router state and, for a "
                           "trained engine, primer. Coding with it never consults the "
                           "process's engine; it pickles with its assets (nothing for the "
                           "embedded defaults) and checks their fingerprint when unpickled.")
      .def_property_readonly(
          "fingerprint", [](const EngineHandle& h) { return h.engine->fingerprint; },
          "The 64-bit fingerprint of the engine's word list, router state and primer.")
      .def_property_readonly(
          "words", [](const EngineHandle& h) { return h.engine->vocab.size(); },
          "Entries of the word list, the padding that fills its last expert included.")
      .def_property_readonly(
          "primer_size",
          [](const EngineHandle& h) {
            return h.engine->primer ? codec_detail::primer_text(*h.engine->primer).size() : 0;
          },
          "Bytes of text in the primer every stream starts from (0 without one).")
      .def_property_readonly(
          "is_default", [](const EngineHandle& h) { return is_embedded_default(*h.engine); },
          "True when the engine holds the embedded word list and router state.")
      .def(
          "export_assets", [](const EngineHandle& h) { return export_assets(h.engine); },
          "The word list, router state and primer as bytes for engine_from_assets.")
      .def("__repr__",
           [](const EngineHandle& h) {
             return "<brevix.Engine fingerprint=" + format_fingerprint(h.engine->fingerprint) + ">";
           })
      .def(py::pickle(&engine_state, &engine_from_state));
  m.def(
      "current_engine", [] { return EngineHandle{current_engine()}; },
      "A snapshot of the process's engine, unaffected by later init or train calls.");
  m.def(
      "default_engine", [] { return EngineHandle{default_engine()}; },
      "The engine of the embedded word list and router state.");
  m.def(
      "export_assets", [] { return export_assets(current_engine()); },
      "The process engine's word list and router state as bytes for engine_from_assets.");
  m.def("engine_from_assets", &engine_from_assets,
        "Builds an Engine from export_assets bytes, checking the fingerprint when one is given.",
        py::arg("data"), py::kw_only(), py::arg("fingerprint") = py::none());
}

namespace {

void register_batch_functions(py::module_& m) {
  m.def("_compress_many", &compress_many, py::arg("texts"), py::kw_only(), py::arg("threads") = 0,
        py::arg("level") = DEFAULT_LEVEL, py::arg("engine") = py::none());
  m.def("_decompress_many", &decompress_many, py::arg("packed"), py::kw_only(),
        py::arg("threads") = 0, py::arg("encoding") = "utf-8", py::arg("errors") = "strict",
        py::arg("max_size") = py::ellipsis(), py::arg("engine") = py::none());

  py::class_<OwnedBuffer>(m, "_OwnedBuffer", py::buffer_protocol())
      .def_buffer([](OwnedBuffer& b) {
        return py::buffer_info(b.bytes.data(), 1, py::format_descriptor<uint8_t>::format(),
                               static_cast<py::ssize_t>(b.bytes.size()), true);
      })
      .def("__len__", [](const OwnedBuffer& b) { return b.bytes.size(); });
  m.def(
      "_compress_arrow",
      [](const py::object& validity, const py::buffer& offsets, const py::object& data,
         size_t offset, size_t length, int offset_width, int threads, int level,
         const EngineHandle* engine) {
        return arrow_result_tuple(compress_arrow(validity, offsets, data, offset, length,
                                                 offset_width, threads, level, engine));
      },
      py::arg("validity"), py::arg("offsets"), py::arg("data"), py::arg("offset"),
      py::arg("length"), py::arg("offset_width"), py::kw_only(), py::arg("threads") = 0,
      py::arg("level") = DEFAULT_LEVEL, py::arg("engine") = py::none());
  m.def(
      "_decompress_arrow",
      [](const py::object& validity, const py::buffer& offsets, const py::object& data,
         size_t offset, size_t length, int offset_width, bool as_text, const py::object& max_size,
         int threads, const EngineHandle* engine) {
        return arrow_result_tuple(decompress_arrow(validity, offsets, data, offset, length,
                                                   offset_width, as_text, max_size, threads,
                                                   engine));
      },
      py::arg("validity"), py::arg("offsets"), py::arg("data"), py::arg("offset"),
      py::arg("length"), py::arg("offset_width"), py::arg("as_text"), py::kw_only(),
      py::arg("max_size") = py::ellipsis(), py::arg("threads") = 0, py::arg("engine") = py::none());

  // The container's functions and coders with a given engine; they return
  // the same objects as brevix.pack and BrevixCompressor do.
  m.def(
      "_pack_with",
      [](const py::object& data, const EngineHandle& handle, int level, int threads,
         uint32_t frame_size, bool embed_assets) {
        return pack_with_engine(data, handle.engine,
                                write_options(level, threads, frame_size, embed_assets));
      },
      py::arg("data"), py::arg("engine"), py::kw_only(), py::arg("level") = DEFAULT_PACK_LEVEL,
      py::arg("threads") = 0, py::arg("frame_size") = DEFAULT_FRAME_SIZE,
      py::arg("embed_assets") = false);
  m.def(
      "_unpack_with",
      [](const py::object& data, const EngineHandle& handle, int threads,
         const std::optional<std::string>& encoding, const std::string& errors) {
        return unpack_with_engine(data, handle.engine, threads, encoding, errors);
      },
      py::arg("data"), py::arg("engine"), py::kw_only(), py::arg("threads") = 0,
      py::arg("encoding") = "utf-8", py::arg("errors") = "strict");
  m.def(
      "_EngineCompressor",
      [](const EngineHandle& handle, int level, int threads, uint32_t frame_size,
         bool embed_assets) {
        return ContainerCompressor(handle.engine,
                                   write_options(level, threads, frame_size, embed_assets));
      },
      py::arg("engine"), py::kw_only(), py::arg("level") = DEFAULT_PACK_LEVEL,
      py::arg("threads") = 0, py::arg("frame_size") = DEFAULT_FRAME_SIZE,
      py::arg("embed_assets") = false);
  m.def(
      "_EngineDecompressor",
      [](const EngineHandle& handle, int threads) {
        return ContainerDecompressor(handle.engine, threads, false);
      },
      py::arg("engine"), py::kw_only(), py::arg("threads") = 0);
}

}  // namespace

void register_batch(py::module_& m) { register_batch_functions(m); }

}  // namespace brevix::python
