// The rANS decoder: reads the payload the encoder (encode/ans_encoder.h)
// writes, one symbol of an adaptive model or one raw field at a time. What
// the payload means (the models, the coder's bounds, the number format) is
// the format's (ans_common.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ans_common.h"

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

inline int ANSDecoder::read_adaptive(AdaptiveModel& model) {
  const uint64_t total = static_cast<uint64_t>(static_cast<int64_t>(model.total()));
  const int slot = static_cast<int>(x % total);
  int cum_low = 0;
  int freq = 0;
  const int sym = model.find_symbol(slot, cum_low, freq);
  x = (x / total) * static_cast<uint64_t>(freq) + static_cast<uint64_t>(slot - cum_low);
  model.update(sym);
  renormalize();
  return sym;
}

inline int ANSDecoder::read_uniform(int bits) {
  if (bits <= 0) return 0;
  const int val = static_cast<int>(x & ((uint64_t{1} << bits) - 1));
  x >>= bits;
  renormalize();
  return val;
}

inline int read_number(ANSDecoder& stream, AdaptiveModel& bits_model) {
  const int bits = stream.read_adaptive(bits_model);
  if (bits == 0) return 0;
  const unsigned field = static_cast<unsigned>(stream.read_uniform(bits - 1));
  // A damaged stream can decode a bit length of 32 or more; keep the shift
  // defined and let the caller's range checks reject the value.
  const unsigned top = bits <= 32 ? (1u << (bits - 1)) : 0u;
  return static_cast<int>(top | field);
}

// Codes `val` as its bit length (a symbol of `bits_model`) and the bits
