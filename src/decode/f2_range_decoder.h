// Format 2's entropy coder, reading side (f2_range_encoder.h writes). Bytes
// past the end of the payload read as zeros; a damaged payload decodes to
// some sequence of decisions, never outside the models' ranges.
#pragma once

#include <cstdint>
#include <string_view>

namespace f2 {

class RangeDecoder {
 public:
  static constexpr bool DECODING = true;

  explicit RangeDecoder(std::string_view payload)
      : p_(reinterpret_cast<const uint8_t*>(payload.data())), end_(p_ + payload.size()) {
    for (int k = 0; k < 4; ++k) code_ = code_ << 8 | next();
  }

  // The slot of the next symbol of a table of `total` (at most 2^16), then
  // take() with the range of the symbol that holds it.
  uint32_t slot(uint32_t total) {
    r_ = range_ / total;
    const uint32_t s = code_ / r_;
    return s < total ? s : total - 1;
  }
  void take(uint32_t cum, uint32_t freq) {
    code_ -= r_ * cum;
    range_ = r_ * freq;
    normalize();
  }
  int bit(int, uint32_t p1) {
    const uint32_t bound = (range_ >> 16) * p1;
    int b = 0;
    if (code_ < bound) {
      range_ = bound;
      b = 1;
    } else {
      code_ -= bound;
      range_ -= bound;
    }
    normalize();
    return b;
  }
  uint32_t raw(uint32_t, int n) {
    if (n == 0) return 0;
    const uint32_t v = slot(1u << n);
    take(v, 1);
    return v;
  }

  // Bytes read past the end of the payload. A decoder reads exactly the
  // bytes the encoder wrote, of which the encoder drops at most four zeros
  // at the end: more means the stream was cut short.
  bool cut_short() const { return overrun_ > 4; }

 private:
  void normalize() {
    while (range_ < (1u << 24)) {
      code_ = code_ << 8 | next();
      range_ <<= 8;
    }
  }
  uint32_t next() {
    if (p_ < end_) return *p_++;
    ++overrun_;
    return 0;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t r_ = 1;
  uint64_t overrun_ = 0;
};

}  // namespace f2
