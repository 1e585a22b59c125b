// Coding a list of texts in one call: compress_many and decompress_many,
// and the thread plumbing they share with the Arrow column paths.
//
// A batch takes one engine snapshot at its start and codes every item with
// it on a few native threads while the interpreter lock is released; the
// results keep the input's order and are byte for byte what one call per
// item would give.
#include "batch_threads.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brx.h"
#include "engine.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {

// Prefixes the item's position while keeping the exception's class, so the Python exception type
// stays the same: a std::invalid_argument "bad level" from item 3 leaves as a
// std::invalid_argument "item 3: bad level". The specific handlers must stay above std::exception,
// or these errors would all turn into std::runtime_error.
[[noreturn]] void rethrow_at(size_t index, const std::exception_ptr& error) {
  const std::string where = "item " + std::to_string(index) + ": ";
  try {
    std::rethrow_exception(error);
  } catch (const KindedError& e) {
    std::rethrow_exception(e.with_message(where + e.message()));
  } catch (const std::length_error& e) {
    throw std::length_error(where + e.what());
  } catch (const std::out_of_range& e) {
    throw std::out_of_range(where + e.what());
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(where + e.what());
  } catch (const std::overflow_error& e) {
    throw std::overflow_error(where + e.what());
  } catch (const std::bad_alloc&) {
    // Passed on as it is, because std::bad_alloc takes no message and must keep its type to reach
    // Python as MemoryError.
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(where + e.what());
  } catch (...) {
    throw std::runtime_error(where + "unknown error");
  }
}

// Decodes the text a second time to obtain Python's own error, then raises a copy of it that names
// the item. The caller must hold the interpreter lock and have no Python error pending.
[[noreturn]] void raise_decode_error(size_t index, std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (decoded != nullptr) {
    Py_DECREF(decoded);
    throw std::logic_error("valid UTF-8 reported as invalid");
  }
  // The constructor takes over the pending Python error and clears it. Anything but a
  // UnicodeDecodeError, such as a MemoryError, goes out unchanged.
  py::error_already_set original;
  if (!original.matches(PyExc_UnicodeDecodeError)) throw original;
  const py::object error = original.value();
  // UnicodeDecodeError composes its text from its fields, so the position goes into the reason;
  // start and end still count bytes within the item.
  const std::string reason =
      "item " + std::to_string(index) + ": " + error.attr("reason").cast<std::string>();
  const py::object replacement = py::reinterpret_borrow<py::object>(PyExc_UnicodeDecodeError)(
      error.attr("encoding"), error.attr("object"), error.attr("start"), error.attr("end"), reason);
  PyErr_SetObject(PyExc_UnicodeDecodeError, replacement.ptr());
  throw py::error_already_set();
}

namespace {
// One deadline per thread, held outside the objects: constructing another PeriodicSignalCheck on
// the same thread restarts the wait for both.
thread_local std::chrono::steady_clock::time_point t_next_signal_check;
}  // namespace

PeriodicSignalCheck::PeriodicSignalCheck() {
  t_next_signal_check = std::chrono::steady_clock::now() + parallel_detail::CHECK_WHILE_WAITING;
}

void PeriodicSignalCheck::check_if_due() {
  const auto now = std::chrono::steady_clock::now();
  if (now < t_next_signal_check) return;
  // Moved forward before the check, so a check that throws still leaves a full interval until the
  // next. Counting from now gives one check after a long gap, not a burst.
  t_next_signal_check = now + parallel_detail::CHECK_WHILE_WAITING;
  check_signals();
}

// With an explicit max_size each item is held to that limit alone; with the default, all items
// draw on one budget of batch_ bytes, counted in produced_.
std::string BatchLimit::decode(const Engine& engine, std::string_view packed) {
  if (!limit_.is_default()) return limit_.decode(engine, packed, batch_);
  refuse_container(packed);
  const uint64_t used = produced_.load();
  std::string text;
  try {
    // The frame may use what is left of the budget: with batch_ 100 and 70 used, 30 bytes. Items
    // decoded at the same time can carry produced_ past batch_, and the unsigned subtraction would
    // then wrap to a huge limit, hence the 0.
    text = decompress_frame(engine, packed, used >= batch_ ? 0 : batch_ - used);
  } catch (const codec_detail::SizeLimitExceeded&) {
    // The failed call knew only the remainder as its limit, so the message is rewritten in terms
    // of the whole batch.
    throw codec_detail::SizeLimitExceeded(
        "the batch's streams decode to more than the limit of " + std::to_string(batch_) +
        " bytes together, the default for untrusted input (the larger of 64 MiB and 1024 "
        "times the batch's packed size): pass max_size=N to hold each item to N bytes "
        "instead, or max_size=None for no limit");
  }
  produced_ += text.size();
  return text;
}

namespace {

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
  // A deque because appending leaves its existing elements in place. In a vector, growth would
  // move the strings, and views into short ones stored inline would dangle.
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
  // Other objects are tried through copy_buffer; when it returns false they end in the type error
  // below.
  if (!PyUnicode_Check(obj)) {
    std::string copy;
    if (copy_buffer(obj, copy)) return copies.emplace_back(std::move(copy));
  }
  const std::string where = "item " + std::to_string(index) + ": ";
  if (allow_str && PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    // The UTF-8 form is cached in the str object, so the view lasts as long as the str does.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) {
      // The C++ exception replaces Python's error, which must not stay pending.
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
  // These are sequences themselves: without the check, "abc" would pass as three texts of one
  // letter.
  if (PyUnicode_Check(items.ptr()) || PyBytes_Check(items.ptr()) || PyByteArray_Check(items.ptr()))
    throw py::type_error("expected a sequence or iterable of items, not a single " +
                         type_name(items));
  // Returns a list or tuple as it is and gathers any other iterable into a new list, so generators
  // work too. Either way it is a new reference, which owner takes over.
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

uint64_t total_bytes(const std::vector<size_t>& sizes) {
  uint64_t total = 0;
  for (size_t size : sizes) total += size;
  return total;
}

py::list compress_many(const py::object& texts, int threads, int level,
                       const EngineHandle* engine_handle, const py::object& progress, int format) {
  const Coding coding{format, level};
  check_coding(coding);
  // The snapshot comes first: an iterable that swaps the process's engine
  // while it is read does not change the engine of this call.
  const EngineRef engine = engine_or_current(engine_handle);
  const ItemBytes items = item_bytes(texts, true);
  ResultStore packed(items.views.size());
  ProgressReport report(progress, total_bytes(items.sizes));
  std::atomic<uint64_t> done{0};
  // Relaxed order is enough, since the counter only feeds the progress report and guards no other
  // data.
  report.track([&done] { return done.load(std::memory_order_relaxed); });
  report.start();
  {
    // Within this block the workers use only the raw views, never Python objects. The lock is held
    // again when the block ends, also by an exception, before the report finishes and the list is
    // built.
    py::gil_scoped_release unlocked;
    code_items(items.sizes, threads, [&](size_t i) {
      // Each result is stored under its item's index, so the output order does not depend on which
      // thread finishes first.
      packed.put(i, as_chars(compress_frame(*engine, items.views[i], coding)));
      // Counts input bytes, the same unit as the report's total, and only once the item is done.
      done.fetch_add(items.sizes[i], std::memory_order_relaxed);
    });
  }
  report.finish();
  py::list out(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    const std::string_view item = packed.get(i);
    out[i] = py::bytes(item.data(), item.size());
  }
  return out;
}

// Gives bytes when encoding is None, takes a direct path for strict UTF-8, and leaves other codecs
// and error modes to Python's bytes.decode.
py::object decode_item(size_t index, std::string_view text,
                       const std::optional<std::string>& encoding, const std::string& errors) {
  if (!encoding) return py::bytes(text.data(), text.size());
  // The spelling must match exactly; "UTF-8" takes the general path below, where a failure names
  // its item in a note instead of in the reason.
  if (*encoding == "utf-8" && errors == "strict") {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (decoded == nullptr) {
      // raise_decode_error decodes again and needs a clean error state.
      PyErr_Clear();
      raise_decode_error(index, text);
    }
    return py::reinterpret_steal<py::object>(decoded);
  }
  try {
    return py::bytes(text.data(), text.size()).attr("decode")(*encoding, errors);
  } catch (py::error_already_set& e) {
    // Exceptions take notes from Python 3.11 on; on 3.10 the error goes out
    // without its position.
    if (py::hasattr(e.value(), "add_note"))
      e.value().attr("add_note")("item " + std::to_string(index));
    throw;
  }
}

py::list decompress_many(const py::object& packed, int threads,
                         const std::optional<std::string>& encoding, const std::string& errors,
                         const py::object& max_size, const EngineHandle* engine_handle,
                         const py::object& progress) {
  const EngineRef engine = engine_or_current(engine_handle);
  const ItemBytes items = item_bytes(packed, false);
  // Built from the packed sizes while the lock is still held, then shared by all workers.
  BatchLimit limit(RawLimit(max_size), items.sizes);
  ResultStore texts(items.views.size());
  ProgressReport report(progress, total_bytes(items.sizes));
  std::atomic<uint64_t> done{0};
  report.track([&done] { return done.load(std::memory_order_relaxed); });
  report.start();
  {
    py::gil_scoped_release unlocked;
    code_items(items.sizes, threads, [&](size_t i) {
      texts.put(i, limit.decode(*engine, items.views[i]));
      done.fetch_add(items.sizes[i], std::memory_order_relaxed);
    });
  }
  report.finish();
  py::list out(texts.size());
  // Text decoding needs the lock, so it runs here in input order after every item is decompressed;
  // the first item that fails to decode ends the call.
  for (size_t i = 0; i < texts.size(); ++i) out[i] = decode_item(i, texts.get(i), encoding, errors);
  return out;
}

}  // namespace

// Registered before the Arrow paths and the container functions that take
// an engine, as the module has always listed them.
void register_batch(py::module_& m) {
  m.def("_compress_many", &compress_many, py::arg("texts"), py::kw_only(), py::arg("threads") = 0,
        py::arg("level") = DEFAULT_LEVEL, py::arg("engine") = py::none(),
        py::arg("progress") = py::none(), py::arg("format") = FORMAT_1);
  // max_size defaults to an ellipsis because None already has a meaning of its own, no limit, and
  // an omitted argument must stay distinct from it.
  m.def("_decompress_many", &decompress_many, py::arg("packed"), py::kw_only(),
        py::arg("threads") = 0, py::arg("encoding") = "utf-8", py::arg("errors") = "strict",
        py::arg("max_size") = py::ellipsis(), py::arg("engine") = py::none(),
        py::arg("progress") = py::none());
}

}  // namespace brevix::python
