// Entropy coding as the packed format fixes it: the adaptive frequency
// models, the rANS coder's state bounds, and how a number is split into a
// bit-length symbol and a raw field. The encoder (encode/ans_encoder.h) and
// the decoder (decode/ans_decoder.h) both follow these rules exactly.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Adaptive frequency table over the symbols 0..n-1, n <= 256. Encoder and
// decoder call update() with the same symbols in the same order, so both
// always see the same table.
//
// The cumulative frequencies are kept in two levels, so that an update and a
// search cost about the same for 256 symbols as for 4: symbols are grouped in
// up to 16 blocks of 16, every block knows where it starts and every symbol
// where it starts inside its block. An update adds one to the later starts
// of its block and to the later block starts; a search counts the block
// starts at or below the slot, then the symbol starts inside that block.
// Both are fixed-length loops without data-dependent branches (the decoder's
// slots are unpredictable), which compilers turn into a few vector
// operations.
class AdaptiveModel {
 public:
  static constexpr int MAX_SIZE = 256;

  // Both throw std::invalid_argument for more than MAX_SIZE symbols.
  explicit AdaptiveModel(int size);
  explicit AdaptiveModel(const std::vector<int>& init_freqs);

  int size() const { return size_; }
  int32_t total() const { return total_; }
  int32_t freq(int sym) const { return freqs()[sym]; }
  int32_t cum(int sym) const { return block_starts()[sym / BLOCK] + starts()[sym]; }
  // The whole table, for inspection: n frequencies, n + 1 cumulative ones.
  std::vector<int32_t> frequencies() const;
  std::vector<int32_t> cumulative() const;

  void get_stats(int sym, int& out_cum, int& out_freq, int& out_total) const;
  void update(int sym);
  int find_symbol(int slot, int& out_cum, int& out_freq) const;

 private:
  static constexpr int BLOCK = 16;
  // Start of the lanes past the last symbol or block, never at or below a
  // slot and never incremented.
  static constexpr int32_t PAD = INT32_MAX;

  // Lanes are handled in groups of 4 (one vector). Sets of at most 4 symbols
  // or blocks touch their first group only, others all 4; each path is a
  // loop of fixed length that compilers unroll.
  static constexpr int GROUP = 4;
  // Number of starts at or below `slot` among the first GROUPS*4 of 16.
  template <int GROUPS>
  static int count_at_or_below(const int32_t* starts16, int32_t slot);
  // Adds one to the lanes first < k < end among the first GROUPS*4 of 16.
  template <int GROUPS>
  static void increment_lanes(int32_t* starts16, int first, int end);
  static int count_at_or_below(const int32_t* starts16, bool narrow, int32_t slot) {
    return narrow ? count_at_or_below<1>(starts16, slot) : count_at_or_below<4>(starts16, slot);
  }
  static void increment_lanes(int32_t* starts16, bool narrow, int first, int end) {
    if (narrow)
      increment_lanes<1>(starts16, first, end);
    else
      increment_lanes<4>(starts16, first, end);
  }
  // Rebuilds the starts from the frequencies.
  void rebuild();
  void rescale();

  // One buffer, so that copying a model is one allocation at most: 16 block
  // starts, then the symbol starts inside their blocks, then the
  // frequencies (both padded to whole blocks).
  int32_t* block_starts() { return data_.data(); }
  const int32_t* block_starts() const { return data_.data(); }
  int32_t* starts() { return data_.data() + BLOCK; }
  const int32_t* starts() const { return data_.data() + BLOCK; }
  int32_t* freqs() { return starts() + blocks_ * BLOCK; }
  const int32_t* freqs() const { return starts() + blocks_ * BLOCK; }

  int size_ = 0;
  int blocks_ = 1;              // at least one, also for an empty model
  bool narrow_symbols_ = true;  // at most 4 symbols, in one lane group
  bool narrow_blocks_ = true;   // at most 4 blocks, in one lane group
  int32_t total_ = 0;
  std::vector<int32_t> data_;
};

// A model's total is kept at most this large, so that the coder's thresholds
// stay well above 2^32 and the model's precision stays useful.
inline constexpr int32_t ADAPTIVE_TOTAL_LIMIT = 16382;

// Exclusive upper bound of the encoder state.
inline constexpr uint64_t X_MAX = uint64_t{1} << 63;
// The decoder takes in 32-bit words while its state is below this bound.
inline constexpr uint64_t ANS_L = uint64_t{1} << 31;

// A number is coded as its bit length `out_bits` (0 for 0, a symbol of a
// model) and, when that is 2 or more, the `out_rem_bits` bits below its
// leading 1 (`out_rem_val`, a raw field).
void get_number_parts(int val, int& out_bits, int& out_rem_bits, int& out_rem_val);

// ---------------------------------------------------------------------------
// The per-symbol paths, defined here so that the codec's loops inline them.
// ---------------------------------------------------------------------------

inline void AdaptiveModel::get_stats(int sym, int& out_cum, int& out_freq, int& out_total) const {
  out_cum = cum(sym);
  out_freq = freq(sym);
  out_total = total_;
}

// Compilers vectorize the plain loops below in isolation but not always once
// they are inlined into the codec's loops, so x86-64 (where SSE2 is always
// present) spells the vector operations out.
#if defined(__SSE2__)

template <int GROUPS>
inline int AdaptiveModel::count_at_or_below(const int32_t* starts16, int32_t slot) {
  const __m128i bound = _mm_set1_epi32(slot);
  __m128i above = _mm_setzero_si128();  // -1 for every lane above the slot
  for (int k = 0; k < GROUPS * GROUP; k += GROUP) {
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(starts16 + k));
    above = _mm_add_epi32(above, _mm_cmpgt_epi32(lanes, bound));
  }
  above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(1, 0, 3, 2)));
  above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(2, 3, 0, 1)));
  return GROUPS * GROUP + _mm_cvtsi128_si32(above);
}

template <int GROUPS>
inline void AdaptiveModel::increment_lanes(int32_t* starts16, int first, int end) {
  const __m128i low = _mm_set1_epi32(first);
  const __m128i high = _mm_set1_epi32(end);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  for (int k = 0; k < GROUPS * GROUP; k += GROUP) {
    auto* lanes_at = reinterpret_cast<__m128i*>(starts16 + k);
    // -1 in the lanes to increment, 0 elsewhere.
    const __m128i mask = _mm_and_si128(_mm_cmpgt_epi32(index, low), _mm_cmpgt_epi32(high, index));
    _mm_storeu_si128(lanes_at, _mm_sub_epi32(_mm_loadu_si128(lanes_at), mask));
    index = _mm_add_epi32(index, _mm_set1_epi32(4));
  }
}

#else

template <int GROUPS>
inline int AdaptiveModel::count_at_or_below(const int32_t* starts16, int32_t slot) {
  int count = 0;
  for (int k = 0; k < GROUPS * GROUP; ++k) count += starts16[k] <= slot ? 1 : 0;
  return count;
}

template <int GROUPS>
inline void AdaptiveModel::increment_lanes(int32_t* starts16, int first, int end) {
  for (int k = 0; k < GROUPS * GROUP; ++k) starts16[k] += (k > first && k < end) ? 1 : 0;
}

#endif

inline void AdaptiveModel::update(int sym) {
  freqs()[sym] += 1;
  total_ += 1;
  const int block = sym / BLOCK;
  increment_lanes(starts() + block * BLOCK, narrow_symbols_, sym % BLOCK, size_ - block * BLOCK);
  if (blocks_ > 1) increment_lanes(block_starts(), narrow_blocks_, block, blocks_);
  if (total_ > ADAPTIVE_TOTAL_LIMIT) rescale();
}

inline int AdaptiveModel::find_symbol(int slot, int& out_cum, int& out_freq) const {
  // Every slot below the total falls in the range of exactly one symbol of
  // non-zero frequency: the last one whose start is at or below it.
  if (slot < 0 || slot >= total_) throw std::runtime_error("ANS find_symbol: slot out of bounds");
  const int block = blocks_ > 1 ? count_at_or_below(block_starts(), narrow_blocks_, slot) - 1 : 0;
  const int32_t block_start = block_starts()[block];
  const int sym = block * BLOCK - 1 +
                  count_at_or_below(starts() + block * BLOCK, narrow_symbols_, slot - block_start);
  out_cum = block_start + starts()[sym];
  out_freq = freqs()[sym];
  return sym;
}

inline void get_number_parts(int val, int& out_bits, int& out_rem_bits, int& out_rem_val) {
  if (val <= 0) {
    out_bits = 0;
    out_rem_bits = 0;
    out_rem_val = 0;
    return;
  }
  int bits = 0;
  for (unsigned v = static_cast<unsigned>(val); v != 0; v >>= 1) ++bits;
  out_bits = bits;
  out_rem_bits = bits - 1;
  out_rem_val = static_cast<int>(static_cast<unsigned>(val) - (1u << (bits - 1)));
}
