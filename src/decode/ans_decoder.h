// The rANS decoder: reads the payload the encoder (encode/ans_encoder.h)
// writes, one symbol of an adaptive model or one raw field at a time. What
// the payload means (the models, the coder's bounds, the number format) is
// the format's (ans_common.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ans_common.h"

// Every decoded symbol divides the coder's state by its model's total, and
// that division is the slowest link in the chain from one symbol to the
// next. Totals up to ADAPTIVE_TOTAL_LIMIT (every total a model holds once it
// has rescaled) divide instead by a multiplication with a reciprocal rounded
// up (Granlund and Montgomery's method), exact for every state below
// X_MAX; other totals and states take the division.
namespace ans_division {

inline constexpr uint64_t RECIPROCAL_COUNT = ADAPTIVE_TOTAL_LIMIT + 1;

// ceil(2^(63 + l) / d) with l = ceil(log2 d), below 2^64 for every d >= 1.
// Then floor(x / d) = floor(2x * m / 2^64) / 2^l for every x below 2^63,
// since m * d lies within 2^l of 2^(63 + l).
constexpr std::array<uint64_t, RECIPROCAL_COUNT> make_reciprocals() {
  std::array<uint64_t, RECIPROCAL_COUNT> reciprocals{};
  for (uint64_t d = 1; d < RECIPROCAL_COUNT; ++d) {
    const unsigned __int128 power = static_cast<unsigned __int128>(1)
                                    << (63 + std::bit_width(d - 1));
    reciprocals[d] = static_cast<uint64_t>((power + d - 1) / d);
  }
  return reciprocals;
}
inline constexpr std::array<uint64_t, RECIPROCAL_COUNT> RECIPROCALS = make_reciprocals();

struct Quotient {
  uint64_t quotient;
  uint64_t remainder;
};

inline Quotient divide(uint64_t x, uint64_t d) {
  if (d - 1 < RECIPROCAL_COUNT - 1 && x < X_MAX) {
    const auto product = static_cast<unsigned __int128>(x << 1) * RECIPROCALS[d];
    const uint64_t q = static_cast<uint64_t>(product >> 64) >> std::bit_width(d - 1);
    return {q, x - q * d};
  }
  return {x / d, x % d};
}

}  // namespace ans_division

struct ANSDecoder {
  uint64_t x = 1;
  std::vector<uint8_t> payload_data;
  size_t ptr = 0;

  explicit ANSDecoder(const std::vector<uint8_t>& payload);

  uint32_t read_word();
  int read_adaptive(AdaptiveModel& model);
  int read_uniform(int bits);

 private:
  void renormalize();
};

int read_number(ANSDecoder& stream, AdaptiveModel& bits_model);

// ---------------------------------------------------------------------------
// The per-symbol paths, defined here so that the codec's loops inline them.
// ---------------------------------------------------------------------------

inline uint32_t ANSDecoder::read_word() {
  if (ptr >= payload_data.size()) return 0;
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w <<= 8;
    if (ptr < payload_data.size()) w |= payload_data[ptr++];
  }
  return w;
}

inline void ANSDecoder::renormalize() {
  while (x < ANS_L && ptr < payload_data.size()) x = (x << 32) | read_word();
}

[[gnu::always_inline]] inline int ANSDecoder::read_adaptive(AdaptiveModel& model) {
  const uint64_t total = static_cast<uint64_t>(static_cast<int64_t>(model.total()));
  const ans_division::Quotient split = ans_division::divide(x, total);
  const int slot = static_cast<int>(split.remainder);
  int cum_low = 0;
  int freq = 0;
  const int sym = model.find_symbol(slot, cum_low, freq);
  x = split.quotient * static_cast<uint64_t>(freq) + static_cast<uint64_t>(slot - cum_low);
  model.update(sym);
  renormalize();
  return sym;
}

[[gnu::always_inline]] inline int ANSDecoder::read_uniform(int bits) {
  if (bits <= 0) return 0;
  const int val = static_cast<int>(x & ((uint64_t{1} << bits) - 1));
  x >>= bits;
  renormalize();
  return val;
}

[[gnu::always_inline]] inline int read_number(ANSDecoder& stream, AdaptiveModel& bits_model) {
  const int bits = stream.read_adaptive(bits_model);
  if (bits == 0) return 0;
  const unsigned field = static_cast<unsigned>(stream.read_uniform(bits - 1));
  // A damaged stream can decode a bit length of 32 or more; keep the shift
  // defined and let the caller's range checks reject the value.
  const unsigned top = bits <= 32 ? (1u << (bits - 1)) : 0u;
  return static_cast<int>(top | field);
}

// Codes `val` as its bit length (a symbol of `bits_model`) and the bits
