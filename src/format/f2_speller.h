// Format 2's speller: the bytes of a word new to the stream, each as a
// binary "the word ends here" decision (never before its first byte) and
// eight bits, every decision predicted from byte contexts of orders 0 to 4
// and the word's prefix, mixed by a logistic mixer and refined by two
// secondary estimators.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "f2_memory.h"
#include "f2_models.h"
#include "f2_overlay.h"
#include "f2_text.h"

namespace f2 {

// Slots of each context table, as a power of two fixed by the stream's
// declared text size (so a short message sets up little): 2^10 to 2^20.
inline int speller_table_bits(uint64_t text_size) {
  int bits = 10;
  while (bits < 20 && (uint64_t{1} << bits) < text_size * 2) ++bits;
  return bits;
}

class Speller {
 public:
  static constexpr int INPUTS = 6;
  static constexpr int SELECTORS = 3;  // the previous byte: none, ASCII, not ASCII
  // The longest word a stream spells.
  static constexpr size_t MAX_WORD = 1u << 16;

  explicit Speller(int table_bits)
      : mask_((size_t{1} << table_bits) - 1),
        slots_(allocate_zeroed<uint32_t>((static_cast<size_t>(INPUTS) << table_bits) + 16)),
        slot_base_(align_to_line(slots_.get())),
        weights_(new int[WEIGHT_SETS * (INPUTS + 1)]),
        weights_ready_(WEIGHT_SETS, 0),
        apm1_(WEIGHT_SETS),
        apm2_(size_t{1} << std::min(table_bits, 16)) {}

  // A speller over `base` (a primed engine's, shared and never changed),
  // which must outlive it: its tables are the base's, but for the buckets
  // and rows this speller changed, which it copied when it first used them.
  // The mixer's weights are few and always change: the sets the base has
  // set are copied.
  Speller(OverBase, const Speller& base)
      : base_(&base),
        mask_(base.mask_),
        slot_base_(nullptr),
        weights_(new int[WEIGHT_SETS * (INPUTS + 1)]),
        weights_ready_(base.weights_ready_),
        apm1_(OverBase{}, base.apm1_),
        apm2_(OverBase{}, base.apm2_) {
    constexpr size_t SET = INPUTS + 1;
    for (size_t set = 0; set < WEIGHT_SETS; ++set)
      if (weights_ready_[set])
        std::copy(&base.weights_[set * SET], &base.weights_[set * SET] + SET, &weights_[set * SET]);
  }

  // Codes the word `key` (encoding) or reads one into `key` (decoding), at
  // most `max_len` bytes (a decoder refuses a longer one: `too_long`).
  template <class Coder>
  void code(Coder& c, std::string& key, size_t max_len, bool& too_long) {
    uint32_t c1 = START, c2 = START, c3 = START, c4 = START;
    uint64_t prefix = 0;
    too_long = false;
    const size_t known = key.size();
    if constexpr (Coder::DECODING) key.clear();
    for (size_t i = 0;; ++i) {
      uint64_t ctx[INPUTS] = {
          mix64(10 + std::min<size_t>(i, 3)),
          mix64(11 * 0x10000 + c1),
          mix64((12 * 0x10000 + c1) * 0x1000 + c2),
          mix64(((13 * 0x10000 + c1) * 0x1000 + c2) * 0x1000 + c3),
          mix64((((16 * 0x10000 + c1) * 0x1000 + c2) * 0x1000 + c3) * 0x1000 + c4),
          mix64(prefix + i * 0x9E3779B97F4A7C15ull),
      };
      const int sel = c1 == START ? 0 : c1 < 0x80 ? 1 : 2;
      uint32_t* bucket[INPUTS];
      find_buckets(ctx, 0, bucket);
      if (i > 0) {
        int end = 0;
        if constexpr (!Coder::DECODING) end = i == known ? 1 : 0;
        end = code_decision(c, end, bucket, 0, 0, sel, c1);
        if (end) return;
      }
      if (i >= max_len) {
        too_long = true;
        return;
      }
      unsigned byte = 0;
      if constexpr (!Coder::DECODING) byte = static_cast<unsigned char>(key[i]);
      uint32_t partial = 1;
      for (int k = 7; k >= 0; --k) {
        // A nibble's decisions share one bucket per context: the high
        // nibble's that of the byte (slot 0 is the end decision), the low
        // nibble's one chosen by the high nibble.
        if (k == 3) find_buckets(ctx, partial, bucket);
        const int low_bits = 3 - k;
        const uint32_t index =
            k >= 4 ? partial : (1u << low_bits) | (partial & ((1u << low_bits) - 1));
        const int bit =
            code_decision(c, static_cast<int>((byte >> k) & 1), bucket, index, partial, sel, c1);
        partial = partial << 1 | static_cast<uint32_t>(bit);
      }
      byte = partial & 0xFF;
      if constexpr (Coder::DECODING) key.push_back(static_cast<char>(byte));
      c4 = c3;
      c3 = c2;
      c2 = c1;
      c1 = byte;
      prefix = mix64(prefix + byte + 1);
    }
  }

 private:
  static constexpr uint32_t START = 256;
  static constexpr size_t WEIGHT_SETS = 256 * SELECTORS;
  static constexpr size_t BUCKET = 16;  // slots

  // The bucket of 16 slots (one cache line) that each context gives the
  // nibble tagged `tag`: 0 for the high nibble and the end decision, the
  // high nibble's partial value (16 to 31) for the low one.
  void find_buckets(const uint64_t (&ctx)[INPUTS], uint32_t tag, uint32_t* (&bucket)[INPUTS]) {
    for (int k = 0; k < INPUTS; ++k) {
      const uint64_t h = mix64(ctx[k] + (tag + 1) * 0x9E3779B97F4A7C15ull);
      const size_t at = static_cast<size_t>(k) * (mask_ + 1) + (h & mask_ & ~(BUCKET - 1));
      bucket[k] = base_ != nullptr ? own_bucket(at) : slot_base_ + at;
      __builtin_prefetch(bucket[k]);
    }
  }

  // Over a base: this speller's copy of the bucket at `at`, made from the
  // base's the first time (a nibble holds six at once).
  uint32_t* own_bucket(size_t at) {
    const uint32_t* shared = base_->slot_base_ + at;
    const auto copy = [shared](std::array<uint32_t, BUCKET>& bucket) {
      std::copy(shared, shared + BUCKET, bucket.begin());
    };
    return own_buckets_.get(static_cast<uint32_t>(at), copy).data();
  }

  // `partial` is 0 for the end decision, else 1 followed by the bits of the
  // byte decided so far; `index` the decision's slot in its buckets.
  template <class Coder>
  int code_decision(Coder& c, int bit, uint32_t* const (&bucket)[INPUTS], uint32_t index,
                    uint32_t partial, int sel, uint32_t c1) {
    int st[INPUTS + 1];
    uint32_t* slot[INPUTS];
    for (int k = 0; k < INPUTS; ++k) {
      slot[k] = bucket[k] + index;
      st[k] = stretch(std::clamp(static_cast<int>(slot_p(*slot[k]) >> 4), 1, 4095));
    }
    st[INPUTS] = 256;
    const size_t set = (partial & 0xFF) * SELECTORS + static_cast<size_t>(sel);
    int* w = &weights_[set * (INPUTS + 1)];
    if (!weights_ready_[set]) {
      std::fill(w, w + INPUTS + 1, (1 << 16) / (INPUTS + 1));
      weights_ready_[set] = 1;
    }
    int64_t dot = 0;
    for (int k = 0; k <= INPUTS; ++k) dot += static_cast<int64_t>(st[k]) * w[k];
    const int pm = squash(static_cast<int>(std::clamp<int64_t>(dot >> 16, -2047, 2047)));
    const int pa = apm1_.refine(pm, set);
    const size_t apm2_ctx = ((c1 & 0xFF) << 8 | (partial & 0xFF)) & (apm2_.size() - 1);
    const int pb = apm2_.refine(pm, apm2_ctx);
    const int p12 = std::clamp((2 * pm + pa + pb) / 4, 1, 4095);
    bit = c.bit(bit, static_cast<uint32_t>(p12) << 4);
    const int err = ((bit << 12) - pm) * 14;
    // Weights stay within bounds whatever a damaged stream makes them learn.
    for (int k = 0; k <= INPUTS; ++k)
      w[k] = std::clamp(w[k] + ((st[k] * err) >> 16), -(1 << 24), 1 << 24);
    apm1_.update(bit);
    apm2_.update(bit);
    for (uint32_t* s : slot) update_slot(*s, bit);
    return bit;
  }

  // A slot holds a 16-bit probability and a count of its updates: it adapts
  // by 1/(n + 1.5) at first, then by 1/32. The probability is kept with its
  // top bit flipped, so that a slot of zeros is a fresh one (1/2, no
  // updates) and the tables start as zeroed memory.
  static uint32_t slot_p(uint32_t slot) { return (slot >> 16) ^ 0x8000u; }
  static void update_slot(uint32_t& slot, int bit) {
    const int64_t p = slot_p(slot);
    const auto n = static_cast<uint8_t>(slot & 0xFF);
    const int64_t target = bit ? PROB_ONE - 1 : 0;
    const auto next = static_cast<uint32_t>(p + (((target - p) * adapt_rate(n)) >> 16));
    slot = (next ^ 0x8000u) << 16 | static_cast<uint32_t>(std::min(n + 1, 30));
  }

  // Secondary estimation: refines a 12-bit probability in a context by
  // interpolating between 33 buckets of its stretch.
  class Apm {
   public:
    static constexpr size_t ROW = 33;
    // A context's cells are set to their start the first time it is used,
    // so a short stream sets up only the few it meets.
    explicit Apm(size_t contexts) : t_(new int[contexts * ROW]), ready_(contexts, 0) {}
    // Over `base`: a context's row is copied from the base's (or set to its
    // start) the first time this one uses it.
    Apm(OverBase, const Apm& base) : base_(&base), contexts_(base.size()) {}
    size_t size() const { return base_ != nullptr ? contexts_ : ready_.size(); }
    int refine(int p12, size_t cx) {
      int* row = base_ != nullptr ? own_row(cx) : ready_row(cx);
      const int s = stretch(p12) + 2048;
      const int wgt = s & 127;
      cell_ = row + (s >> 7);
      return (cell_[0] * (128 - wgt) + cell_[1] * wgt) >> 11;
    }
    void update(int bit) {
      const int g = (bit << 16) + (bit << 7) - bit - bit;
      cell_[0] += (g - cell_[0]) >> 7;
      cell_[1] += (g - cell_[1]) >> 7;
    }

   private:
    static const std::array<int, ROW>& start_row() {
      static const std::array<int, ROW> start = [] {
        std::array<int, ROW> r{};
        for (int j = 0; j < static_cast<int>(ROW); ++j)
          r[static_cast<size_t>(j)] = squash((j - 16) * 128) * 16;
        return r;
      }();
      return start;
    }
    int* ready_row(size_t cx) {
      int* row = &t_[cx * ROW];
      if (!ready_[cx]) {
        std::copy(start_row().begin(), start_row().end(), row);
        ready_[cx] = 1;
      }
      return row;
    }
    int* own_row(size_t cx) {
      const auto copy = [this, cx](std::array<int, ROW>& row) {
        if (base_->ready_[cx])
          std::copy(&base_->t_[cx * ROW], &base_->t_[cx * ROW] + ROW, row.begin());
        else
          row = start_row();
      };
      return own_rows_.get(static_cast<uint32_t>(cx), copy).data();
    }

    std::unique_ptr<int[]> t_;  // set a context at a time, as ready_ says
    std::vector<uint8_t> ready_;
    const Apm* base_ = nullptr;
    size_t contexts_ = 0;
    CopiedPieces<std::array<int, ROW>> own_rows_;
    int* cell_ = nullptr;
  };

  static uint32_t* align_to_line(uint32_t* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    return p + ((64 - at % 64) % 64) / sizeof(uint32_t);
  }

  const Speller* base_ = nullptr;
  size_t mask_;
  // Zeroed, 16 spare so that the tables can start on a cache line. Up to
  // 24 MB, of which a stream of few new words touches little: from
  // allocate_zeroed, nothing writes the zeros first.
  ZeroedBlock<uint32_t> slots_;
  uint32_t* slot_base_;
  CopiedPieces<std::array<uint32_t, BUCKET>> own_buckets_;  // over a base, by place
  std::unique_ptr<int[]> weights_;      // set a weight set at a time, as weights_ready_ says
  std::vector<uint8_t> weights_ready_;  // per set: its weights have their start
  Apm apm1_;
  Apm apm2_;
};

}  // namespace f2
