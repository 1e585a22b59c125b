// Format 2's entropy coder, writing side: a range coder with a 32-bit
// range and carry propagation, coding each decision as it is made (so the
// models need no record of their decisions for a second pass).
#pragma once

#include <cstdint>
#include <vector>

namespace f2 {

class RangeEncoder {
 public:
  static constexpr bool DECODING = false;

  // Appends the payload to `out`.
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out), payload_start_(out.size()) {}

  void put(uint32_t cum, uint32_t freq, uint32_t total) {
    const uint32_t r = range_ / total;
    low_ += uint64_t{r} * cum;
    range_ = r * freq;
    normalize();
  }
  int bit(int b, uint32_t p1) {
    const uint32_t bound = (range_ >> 16) * p1;
    if (b) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    normalize();
    return b;
  }
  uint32_t raw(uint32_t v, int n) {
    if (n > 0) put(v, 1, 1u << n);
    return v;
  }

  // Ends the payload with the value of the final range that has the most
  // trailing zero bytes, and drops up to four of those: a decoder reads
  // zeros past the end, and reads at most four bytes past a sound one.
  void finish() {
    for (int shift : {32, 24}) {
      const uint64_t unit = uint64_t{1} << shift;
      const uint64_t v = (low_ + unit - 1) & ~(unit - 1);
      if (v < low_ + range_) {
        low_ = v;
        break;
      }
    }
    for (int k = 0; k < 5; ++k) shift_low();
    for (int k = 0; k < MAX_TRIMMED && out_.size() > payload_start_ && out_.back() == 0; ++k)
      out_.pop_back();
  }

 private:
  static constexpr uint32_t TOP = 1u << 24;
  static constexpr int MAX_TRIMMED = 4;

  void normalize() {
    while (range_ < TOP) {
      range_ <<= 8;
      shift_low();
    }
  }
  // Moves the top byte of `low_` out, holding back bytes a carry may still
  // change (a byte and the run of FF bytes after it).
  void shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const auto carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t held = cache_;
      do {
        emit(static_cast<uint8_t>(held + carry));
        held = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<uint8_t>(static_cast<uint32_t>(low_) >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }
  // The coder's first byte is always 0, so it is not written.
  void emit(uint8_t b) {
    if (first_)
      first_ = false;
    else
      out_.push_back(b);
  }

  std::vector<uint8_t>& out_;
  size_t payload_start_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  bool first_ = true;
};

}  // namespace f2
