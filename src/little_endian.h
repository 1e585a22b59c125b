// Little-endian fixed-width fields, as the .brx and engine file formats, the
// asset bytes and the training statistics write their numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace brevix {

// Appends the low `bytes` bytes of `v`, least significant first.
inline void put_le(std::string& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// The `bytes`-byte number at `at` (which the caller has checked is in `in`).
inline uint64_t get_le(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(k)]);
  return v;
}

// Reads fields front to back; a field that would run past the end throws a
// copy of `truncated`, the caller's error for a short input.
template <typename Error>
class LittleEndianReader {
 public:
  LittleEndianReader(std::string_view bytes, Error truncated)
      : bytes_(bytes), truncated_(std::move(truncated)) {}

  std::string_view take(uint64_t n) {
    if (n > left()) throw truncated_;
    const std::string_view out = bytes_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }
  uint32_t u32() { return static_cast<uint32_t>(get_le(take(4), 0, 4)); }
  uint64_t u64() { return get_le(take(8), 0, 8); }
  size_t left() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  Error truncated_;
};

}  // namespace brevix
