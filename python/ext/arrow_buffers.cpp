// Arrow columns, coded in place: a variable-length binary column's validity
// bitmap, offsets and data buffers are read through the buffer protocol,
// every item is coded on the batch's threads, and the coded column comes
// back as buffers Python reads without a copy (brevix._arrow builds the
// Arrow array on them).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_threads.h"
#include "engine.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {
namespace {

// Bytes that Python reads in place through the buffer protocol, so the
// Arrow arrays built on them need no copy.
struct OwnedBuffer {
  // A view made in Python points into this vector, so it must not be resized once the object has
  // been handed over.
  std::vector<uint8_t> bytes;
};

// One variable-length binary column as Arrow lays it out, for the items
// [offset, offset + length) of its buffers.
class ArrowColumn {
 public:
  // Keeps views and no references, so the caller's buffer objects must outlive the column. Only
  // the buffer sizes are checked here; the offset values wait for check_offsets.
  ArrowColumn(const py::object& validity, const py::buffer& offsets, const py::object& data,
              size_t offset, size_t length, int offset_width)
      : offset_(offset), length_(length), width_(offset_width) {
    // Checked first, because the code below divides by the width and offset_at reads any width
    // other than 4 as 8.
    if (width_ != 4 && width_ != 8) throw std::invalid_argument("offset width must be 4 or 8");
    offsets_ = as_bytes(offsets);
    // Without a data buffer the view stays empty, and check_offsets then accepts only offsets that
    // are all zero.
    if (!data.is_none()) data_ = as_bytes(data);
    if (!validity.is_none()) {
      validity_ = as_bytes(validity);
      // The bitmap also covers the items before the slice: offset 3 and length 6 need 9 bits, so
      // one byte is refused and two are enough.
      if (validity_.size() * 8 < offset_ + length_)
        throw std::invalid_argument("malformed Arrow array: validity bitmap too short");
    }
    // Each item ends where the next begins, so n items need n + 1 offsets, and an empty column
    // still needs one. With width 4, offset 2 and length 3, that is 6 entries or 24 bytes.
    if (offsets_.size() / static_cast<size_t>(width_) < offset_ + length_ + 1)
      throw std::invalid_argument("malformed Arrow array: offsets buffer too short");
  }

  // Checks what coding relies on: offsets that never decrease and stay
  // within the data buffer.
  void check_offsets() const {
    // Must run before item or item_sizes, which cast offsets to unsigned. Testing the first offset
    // for a negative value is enough, since no later one may be lower. Offsets 0, 3, 2 fail at i =
    // 2 and are reported as item 1.
    int64_t previous = offset_at(0);
    if (previous < 0) throw std::invalid_argument("malformed Arrow array: negative offset");
    for (size_t i = 1; i <= length_; ++i) {
      const int64_t next = offset_at(i);
      if (next < previous)
        throw std::invalid_argument("malformed Arrow array: offsets decrease at item " +
                                    std::to_string(i - 1));
      previous = next;
    }
    // The last offset is the largest, so this one comparison bounds them all.
    if (static_cast<uint64_t>(previous) > data_.size())
      throw std::invalid_argument("malformed Arrow array: offsets run past the data buffer");
  }

  size_t length() const { return length_; }
  bool is_null(size_t i) const {
    if (validity_.empty()) return false;
    // A set bit means the item is present, and bits count from the low end of each byte: offset 3
    // and item 6 give bit 9, which is bit 1 of byte 1.
    const size_t bit = offset_ + i;
    return ((static_cast<uint8_t>(validity_[bit / 8]) >> (bit % 8)) & 1u) == 0;
  }
  // A view into the data buffer, valid only after check_offsets has passed. Offsets 0, 3, 3 make
  // item 1 empty.
  std::string_view item(size_t i) const {
    const auto begin = static_cast<size_t>(offset_at(i));
    return data_.substr(begin, static_cast<size_t>(offset_at(i + 1)) - begin);
  }

 private:
  static std::string_view as_bytes(const py::handle& obj) {
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request();
    // The view is a plain pointer and length, so a buffer with gaps between its elements cannot be
    // represented. Elements may be wider than a byte: five 4-byte elements become 20 bytes.
    if (info.ndim != 1 || info.strides[0] != info.itemsize)
      throw std::invalid_argument("Arrow buffers must be contiguous");
    return std::string_view(static_cast<const char*>(info.ptr),
                            static_cast<size_t>(info.size * info.itemsize));
  }
  // Takes an index within the slice, up to and including length_, and adds the slice's start
  // itself.
  int64_t offset_at(size_t i) const {
    const char* at = offsets_.data() + (offset_ + i) * static_cast<size_t>(width_);
    if (width_ == 4) {
      int32_t v;
      // Copied out rather than read through an integer pointer, since the buffer need not be
      // aligned for one.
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
  // Counted in items. It shifts lookups in the bitmap and the offsets, but not in the data, which
  // the offsets address from its start.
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
  // Can be 8 for a column that came in with 4, so the reader must take the width from here.
  int offset_width = 4;
  size_t null_count = 0;
};

// Int sets the stored width, and the caller must make sure that the value fits it.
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
  // Settled from the total before the first offset is written, as all entries share one width. A
  // total of 2147483647 bytes keeps 4; one byte more switches to 8.
  out.offset_width = input_width == 4 && total <= INT32_MAX ? 4 : 8;
  out.offsets.bytes.reserve((coded.size() + 1) * static_cast<size_t>(out.offset_width));
  // Reserves at least one byte, so that a column with no data still has storage behind its
  // pointer.
  out.data.bytes.reserve(std::max<uint64_t>(total, 1));
  uint64_t at = 0;
  // Runs one step past the last item to write the closing offset: sizes 3, 0, 2 give 0, 3, 3, 5. A
  // null was never put in the store, so it adds no bytes and repeats the offset.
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
    // Built anew from bit 0, whatever the input's slice offset was. It starts zeroed, so nulls and
    // the padding bits stay clear: 10 items take 2 bytes, and item 9 sets bit 1 of the second.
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
  // Read as unsigned, because bytes from 0x80 up would be negative where char is signed.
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
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // After 0xE0 a lower second byte would be overlong, and after 0xED a higher one would make a
      // surrogate: ED A0 80 is refused because A0 is above 9F.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // The same for four bytes: the first bound keeps out overlong forms, the second anything
      // above U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // The length test comes first, so the second byte is read only if it exists. A sequence cut
    // off at the end is invalid: 61 E2 82 returns 1.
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

// Nulls count as 0 even if their offsets span bytes, because coding skips them.
std::vector<size_t> item_sizes(const ArrowColumn& column) {
  std::vector<size_t> sizes(column.length());
  for (size_t i = 0; i < sizes.size(); ++i)
    sizes[i] = column.is_null(i) ? 0 : column.item(i).size();
  return sizes;
}

ArrowResult compress_arrow(const py::object& validity, const py::buffer& offsets,
                           const py::object& data, size_t offset, size_t length, int offset_width,
                           int threads, int level, const EngineHandle* engine_handle, int format) {
  const Coding coding{format, level};
  check_coding(coding);
  const ArrowColumn column(validity, offsets, data, offset, length, offset_width);
  const EngineRef engine = engine_or_current(engine_handle);
  // Released until the function returns, assembly included, so nothing below may touch a Python
  // object.
  py::gil_scoped_release unlocked;
  column.check_offsets();
  ResultStore packed(length);
  code_items(item_sizes(column), threads, [&](size_t i) {
    // A null is left out of the store and comes back as an empty item. An empty item that is not
    // null is still compressed.
    if (!column.is_null(i))
      packed.put(i, as_chars(compress_frame(*engine, column.item(i), coding)));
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
  // Declared outside the try block, because the handler reads the failing item's text from it.
  ResultStore texts(length);
  try {
    // Unwinding ends this scope before a handler runs, so the lock is held again when the Python
    // error is built.
    py::gil_scoped_release unlocked;
    column.check_offsets();
    const std::vector<size_t> sizes = item_sizes(column);
    // One limit is shared by all the threads, and its sizes may be taken only after the offsets
    // have passed their check.
    BatchLimit limit(raw_limit, sizes);
    code_items_or_fail(sizes, threads, [&](size_t i) {
      if (column.is_null(i)) return;
      const std::string text = limit.decode(*engine, column.item(i));
      // Stored before the UTF-8 check, since the handler looks the text up by its index to raise
      // the decode error.
      texts.put(i, text);
      if (as_text && valid_utf8_prefix(text) != text.size()) throw NotUtf8();
    });
  } catch (const ItemFailure& failure) {
    try {
      std::rethrow_exception(failure.error);
    } catch (const NotUtf8&) {
      // What this handler throws is not caught by the catch (...) beside it, so the decode error
      // leaves unchanged.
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

// Takes the result by value and moves each vector into its Python object, so the column's bytes
// are not copied. Needs the lock; without nulls the first element is None.
py::tuple arrow_result_tuple(ArrowResult result) {
  py::object validity = py::none();
  if (result.validity) validity = py::cast(std::move(*result.validity));
  return py::make_tuple(validity, py::cast(std::move(result.offsets)),
                        py::cast(std::move(result.data)), result.offset_width, result.null_count);
}

}  // namespace

void register_arrow(py::module_& m) {
  // arrow_result_tuple can cast its buffers only once this type is registered.
  py::class_<OwnedBuffer>(m, "_OwnedBuffer", py::buffer_protocol())
      .def_buffer([](OwnedBuffer& b) {
        // One-byte elements, with the last argument marking the view read-only. The memory belongs
        // to the _OwnedBuffer, which a Python view keeps alive.
        return py::buffer_info(b.bytes.data(), 1, py::format_descriptor<uint8_t>::format(),
                               static_cast<py::ssize_t>(b.bytes.size()), true);
      })
      .def("__len__", [](const OwnedBuffer& b) { return b.bytes.size(); });
  m.def(
      "_compress_arrow",
      [](const py::object& validity, const py::buffer& offsets, const py::object& data,
         size_t offset, size_t length, int offset_width, int threads, int level,
         const EngineHandle* engine, int format) {
        // The tuple is built after compress_arrow has returned and its lock release has ended.
        return arrow_result_tuple(compress_arrow(validity, offsets, data, offset, length,
                                                 offset_width, threads, level, engine, format));
      },
      py::arg("validity"), py::arg("offsets"), py::arg("data"), py::arg("offset"),
      py::arg("length"), py::arg("offset_width"), py::kw_only(), py::arg("threads") = 0,
      py::arg("level") = DEFAULT_LEVEL, py::arg("engine") = py::none(),
      py::arg("format") = FORMAT_1);
  // max_size defaults to Ellipsis, so that leaving it out differs from passing None.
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
}

}  // namespace brevix::python
