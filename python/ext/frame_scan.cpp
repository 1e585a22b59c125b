// The frame index behind BrevixFile.seek: where every frame of a container
// file lies, found by the container's own parser of record heads
// (parse_member_head, parse_record_head) without decoding anything.
//
// The file stays Python's (any object with seek and read): the scan asks a
// callable for the bytes at an offset, a window at a time where records lie
// close together (small frames) and only a little past a record where the
// next one lies further on (large frames, whose data it never reads). A file
// may hold millions of frames, so the index is a few flat arrays of machine
// integers, some 20 bytes a frame, handed to Python as bytes.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brx.h"
#include "data_error.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {
namespace {

// More than the longest record head of any container version, a member's
// header with its asset record's head being the longest: a window holds
// this much past each record it is asked for, or all the file has left.
constexpr size_t RECORDS_AT_ONCE = 64;
// What the scan reads at a time where records lie close together, and past
// a record whose successor likely lies beyond a window.
constexpr size_t SCAN_WINDOW = size_t{1} << 16;
constexpr size_t SCAN_PEEK = size_t{1} << 12;

// Bytes of the file around the record being scanned, read again only when
// a record lies outside them.
class ScanWindow {
 public:
  explicit ScanWindow(py::function read_at) : read_at_(std::move(read_at)) {}

  // The file from offset `at` on, at least RECORDS_AT_ONCE bytes of it or
  // all it has left. `far`: the next record is likely beyond a window.
  std::string_view from(uint64_t at, bool far) {
    const uint64_t end = start_ + data_.size();
    if (at < start_ || at > end || (end - at < RECORDS_AT_ONCE && !ends_file_)) {
      const size_t want = far ? SCAN_PEEK : SCAN_WINDOW;
      data_ = read_at_(at, want).cast<std::string>();
      start_ = at;
      ends_file_ = data_.size() < want;
    }
    return std::string_view(data_).substr(static_cast<size_t>(at - start_));
  }

 private:
  py::function read_at_;
  std::string data_;
  uint64_t start_ = 0;
  bool ends_file_ = false;
};

// Where each frame's text starts (and, after the last, where the text
// ends), where its record starts and how long it is; for each member that
// holds frames, its start, the bytes up to its first frame record, its
// first frame and its number among all members, from 1.
struct FrameIndex {
  std::vector<uint64_t> text_starts{0};
  std::vector<uint64_t> records;
  std::vector<uint32_t> record_sizes;
  std::vector<uint64_t> member_starts;
  std::vector<uint64_t> member_prefixes;
  std::vector<uint64_t> member_first_frames;
  std::vector<uint64_t> member_numbers;
};

// The index of the members from `at` on, or nullopt when the data does not
// parse as whole members (decoding from the start then reports what is
// wrong).
std::optional<FrameIndex> scan(ScanWindow& window, uint64_t at) {
  FrameIndex index;
  bool far = false;
  for (uint64_t members = 1;; ++members) {
    const std::string_view head_bytes = window.from(at, false);
    if (head_bytes.empty()) return index;
    const std::optional<MemberHead> member = parse_member_head(head_bytes, {at, members, 0});
    if (!member) return std::nullopt;
    const uint64_t member_start = at;
    const size_t first = index.records.size();
    at += member->prefix_size();
    for (uint64_t frame = 1;; ++frame) {
      const std::optional<RecordHead> record =
          parse_record_head(window.from(at, far), *member, {at, members, frame});
      if (!record) return std::nullopt;
      if (record->kind == RecordHead::Kind::end) {
        at += record->head_size;
        break;
      }
      const uint32_t record_size = record->head_size + record->packed_size;
      index.text_starts.push_back(index.text_starts.back() + record->original_size);
      index.records.push_back(at);
      index.record_sizes.push_back(record_size);
      at += record_size;
      far = record_size >= SCAN_WINDOW;
    }
    if (index.records.size() > first) {
      index.member_starts.push_back(member_start);
      index.member_prefixes.push_back(member->prefix_size());
      index.member_first_frames.push_back(first);
      index.member_numbers.push_back(members);
    }
  }
}

template <typename T>
py::bytes as_bytes(const std::vector<T>& values) {
  return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// The index as bytes of native integers, in FrameIndex's order (uint64 but
// the record sizes, uint32), or None.
py::object scan_frames(py::function read_at, uint64_t base) {
  ScanWindow window(std::move(read_at));
  std::optional<FrameIndex> index;
  try {
    index = scan(window, base);
  } catch (const KindedError&) {
    return py::none();
  }
  if (!index) return py::none();
  return py::make_tuple(as_bytes(index->text_starts), as_bytes(index->records),
                        as_bytes(index->record_sizes), as_bytes(index->member_starts),
                        as_bytes(index->member_prefixes), as_bytes(index->member_first_frames),
                        as_bytes(index->member_numbers));
}

}  // namespace

void register_frame_scan(py::module_& m) {
  m.def("_scan_frames", &scan_frames, py::arg("read_at"), py::arg("base"));
}

}  // namespace brevix::python
