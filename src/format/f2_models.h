// Format 2's adaptive models, each written once for both directions: a
// model codes a value through a coder that either writes it (the encoder,
// `Coder::DECODING` false, the value an input) or reads it (the decoder,
// the value an output), so the two sides cannot drift apart. Every
// probability is integer state updated by integer arithmetic.
//
// A coder offers:
//   put(cum, freq, total) / slot(total) + take(cum, freq)   a symbol of a
//       frequency table, total at most 2^16;
//   bit(b, p1)    a binary decision, p1 the 16-bit probability of a 1;
//   raw(v, n)     n raw bits (0 to 16).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "f2_overlay.h"

namespace f2 {

inline constexpr uint32_t PROB_ONE = 1u << 16;
inline constexpr uint32_t PROB_FLOOR = 32;
inline constexpr uint32_t MAX_TOTAL = 1u << 16;

// n raw bits, 0 to 32 of them, in pieces of at most 16.
template <class Coder>
uint32_t code_raw(Coder& c, uint32_t v, int n) {
  uint32_t out = 0;
  int done = 0;
  while (done < n) {
    const int k = std::min(16, n - done);
    const uint32_t piece = c.raw((v >> done) & ((1u << k) - 1), k);
    out |= piece << done;
    done += k;
  }
  return out;
}

// 65536 / (n + 1.5), the adaptation rate after n updates, by table: the
// models below adapt at every decision, and a division there costs more
// than the rest of the update.
inline int64_t adapt_rate(uint8_t n) {
  static constexpr std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> t{};
    for (int k = 0; k < 256; ++k) t[static_cast<size_t>(k)] = 2 * 65536 / (2 * k + 3);
    return t;
  }();
  return table[n];
}

// A binary probability that adapts by 1/(n + 1.5) over its first updates,
// then at the rate of its limit.
class BitProb {
 public:
  explicit BitProb(int limit = 30) : limit_(static_cast<uint8_t>(std::min(limit, 60))) {}
  uint32_t p1() const { return std::clamp<uint32_t>(p_, PROB_FLOOR, PROB_ONE - PROB_FLOOR); }
  void update(int bit) {
    const int64_t target = bit ? PROB_ONE - 1 : 0;
    p_ = static_cast<uint32_t>(p_ + (((target - p_) * adapt_rate(n_)) >> 16));
    if (n_ < limit_) ++n_;
  }

 private:
  int64_t p_ = PROB_ONE / 2;
  uint8_t n_ = 0;
  uint8_t limit_;
};

template <class Coder>
int code_bit(Coder& c, BitProb& m, int bit) {
  bit = c.bit(bit, m.p1());
  m.update(bit);
  return bit;
}

// A frequency table over an alphabet of N symbols: counts start at 1,
// grow by `inc`, and are halved (rounded up) once the total passes
// `limit`. Held in place, so a stream's many small tables cost no
// allocation and little to set up.
template <uint32_t N>
class FreqTable {
 public:
  explicit FreqTable(uint32_t inc = 24, uint32_t limit = 1u << 13)
      : total_(N), inc_(inc), limit_(limit) {
    f_.fill(1);
  }

  template <class Coder>
  uint32_t code(Coder& c, uint32_t s) {
    uint32_t cum = 0;
    if constexpr (Coder::DECODING) {
      const uint32_t slot = c.slot(total_);
      s = 0;
      while (s + 1 < N && cum + f_[s] <= slot) cum += f_[s++];
      c.take(cum, f_[s]);
    } else {
      for (uint32_t k = 0; k < s; ++k) cum += f_[k];
      c.put(cum, f_[s], total_);
    }
    update(s);
    return s;
  }

 private:
  void update(uint32_t s) {
    f_[s] += inc_;
    total_ += inc_;
    if (total_ <= limit_) return;
    total_ = 0;
    for (uint32_t& x : f_) {
      x = (x + 1) / 2;
      total_ += x;
    }
  }
  std::array<uint32_t, N> f_;
  uint32_t total_;
  uint32_t inc_;
  uint32_t limit_;
};

// A number as its bit length (a symbol of `lengths`: 0 for 0, else the
// count of binary digits) and the bits below its leading 1, raw.
template <class Coder, uint32_t N>
uint32_t code_number(Coder& c, FreqTable<N>& lengths, uint32_t v) {
  int b = v == 0 ? 0 : 32 - __builtin_clz(v);
  b = static_cast<int>(lengths.code(c, static_cast<uint32_t>(b)));
  if (b == 0) return 0;
  return (1u << (b - 1)) | code_raw(c, v, b - 1);
}

// Counts over a growing alphabet, cumulative sums by a Fenwick tree: the
// order-0 tables of words, of symbols and of spacings. Counts grow by 1 and
// are halved (rounded up, a seen symbol keeps 1 or more) once the total
// reaches the limit.
//
// A tree made over a base (a primed engine's, shared and never changed)
// reads the base's counts plus what it added itself; the first halving or
// growth makes it take a whole copy and go on alone.
class CountTree {
 public:
  static constexpr uint32_t LIMIT = 60000;
  CountTree() = default;
  // A tree over `base`, which must outlive it and stand on its own.
  CountTree(OverBase, const CountTree& base)
      : base_(&base), top_bit_(base.top_bit_), total_(base.total_), distinct_(base.distinct_) {}
  uint32_t total() const { return total_; }
  uint32_t distinct() const { return distinct_; }
  uint32_t count(uint32_t s) const { return s < size() ? count_at(s) : 0; }

  template <class Coder>
  uint32_t code(Coder& c, uint32_t s) {
    if constexpr (Coder::DECODING) {
      const uint32_t slot = c.slot(total_);
      s = find(slot);
      c.take(prefix(s), count_at(s));
    } else {
      c.put(prefix(s), count_at(s), total_);
    }
    return s;
  }
  void add(uint32_t s) {
    if (s >= size()) grow(s + 1);
    if (count_at(s) == 0) ++distinct_;
    ++total_;
    if (base_ != nullptr) {
      ++added_counts_.get(s, 0);
      for (size_t i = s + 1; i <= size(); i += i & (~i + 1))
        ++added_tree_.get(static_cast<uint32_t>(i), 0);
    } else {
      ++counts_[s];
      // The tree's place and size as locals: the loop runs at every token,
      // and as members they would be read again at every step.
      uint32_t* tree = tree_.data();
      const size_t size = counts_.size();
      for (size_t i = s + 1; i <= size; i += i & (~i + 1)) ++tree[i];
    }
    if (total_ >= LIMIT) halve();
  }

 private:
  size_t size() const { return base_ != nullptr ? base_->counts_.size() : counts_.size(); }
  uint32_t count_at(size_t s) const {
    if (base_ == nullptr) return counts_[s];
    const uint32_t added = added_counts_.find(static_cast<uint32_t>(s));
    return base_->counts_[s] + (added == IndexMap::NONE ? 0 : added);
  }
  uint32_t tree_at(size_t i) const {
    if (base_ == nullptr) return tree_[i];
    const uint32_t added = added_tree_.find(static_cast<uint32_t>(i));
    return base_->tree_[i] + (added == IndexMap::NONE ? 0 : added);
  }
  uint32_t prefix(uint32_t s) const {
    uint32_t sum = 0;
    if (base_ != nullptr) {
      for (size_t i = s; i > 0; i -= i & (~i + 1)) sum += tree_at(i);
      return sum;
    }
    const uint32_t* tree = tree_.data();
    for (size_t i = s; i > 0; i -= i & (~i + 1)) sum += tree[i];
    return sum;
  }
  // The symbol whose range holds `slot` (slot below the total).
  uint32_t find(uint32_t slot) const {
    if (base_ != nullptr) return find_over_base(slot);
    const uint32_t* tree = tree_.data();
    const size_t size = counts_.size();
    size_t pos = 0;
    for (size_t step = top_bit_; step > 0; step >>= 1) {
      // Without a branch: the way down follows the coded data, which no
      // predictor learns. The read stays within the tree when `next` passes it.
      const size_t next = pos + step;
      const uint32_t below = tree[std::min(next, size)];
      const bool take = next <= size && below <= slot;
      pos = take ? next : pos;
      slot -= take ? below : 0;
    }
    return static_cast<uint32_t>(std::min(pos, size - 1));
  }
  uint32_t find_over_base(uint32_t slot) const {
    const size_t n = size();
    size_t pos = 0;
    for (size_t step = top_bit_; step > 0; step >>= 1) {
      if (pos + step <= n && tree_at(pos + step) <= slot) {
        pos += step;
        slot -= tree_at(pos);
      }
    }
    return static_cast<uint32_t>(std::min(pos, n - 1));
  }
  // The base's counts and this tree's own, as a tree of its own.
  void take_copy() {
    if (base_ == nullptr) return;
    counts_ = base_->counts_;
    tree_ = base_->tree_;
    added_counts_.for_each([this](uint32_t s, uint32_t n) { counts_[s] += n; });
    added_tree_.for_each([this](uint32_t i, uint32_t n) { tree_[i] += n; });
    added_counts_.clear();
    added_tree_.clear();
    base_ = nullptr;
  }
  void grow(size_t need) {
    take_copy();
    size_t n = std::max<size_t>(64, counts_.size());
    while (n < need) n *= 2;
    counts_.resize(n, 0);
    rebuild();
  }
  void halve() {
    take_copy();
    total_ = 0;
    for (uint32_t& x : counts_) {
      x = (x + 1) / 2;
      total_ += x;
    }
    rebuild();
  }
  void rebuild() {
    tree_.assign(counts_.size() + 1, 0);
    for (size_t i = 1; i <= counts_.size(); ++i) {
      tree_[i] += counts_[i - 1];
      const size_t up = i + (i & (~i + 1));
      if (up <= counts_.size()) tree_[up] += tree_[i];
    }
    top_bit_ = 1;
    while (top_bit_ * 2 <= counts_.size()) top_bit_ *= 2;
  }
  const CountTree* base_ = nullptr;
  IndexMap added_counts_;  // over a base: what this tree added to a count
  IndexMap added_tree_;    // ... and to a node of the tree
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> tree_{0};
  size_t top_bit_ = 0;
  uint32_t total_ = 0;
  uint32_t distinct_ = 0;
};

// Logistic mixing in fixed point: squash maps a logit in 1/256 units to a
// 12-bit probability by interpolating a 33-point table, stretch inverts it.
inline constexpr int SQUASH_POINTS[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,
                                          120,  194,  310,  488,  747,  1101, 1546, 2047, 2549,
                                          2994, 3348, 3607, 3785, 3901, 3975, 4024, 4050, 4068,
                                          4079, 4085, 4089, 4092, 4093, 4094};

constexpr int squash(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 1;
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (SQUASH_POINTS[i] * (128 - w) + SQUASH_POINTS[i + 1] * w + 64) >> 7;
}

// Made when compiling: the speller stretches eight probabilities a
// decision, and a table made at run time would be guarded at every call.
inline constexpr std::array<int16_t, 4096> STRETCH_TABLE = [] {
  std::array<int16_t, 4096> t{};
  int next = 0;
  for (int x = -2047; x <= 2047; ++x) {
    const int v = squash(x);
    for (int j = next; j <= v; ++j) t[static_cast<size_t>(j)] = static_cast<int16_t>(x);
    next = v + 1;
  }
  for (int j = next; j < 4096; ++j) t[static_cast<size_t>(j)] = 2047;
  return t;
}();

inline int stretch(int p12) { return STRETCH_TABLE[static_cast<size_t>(std::clamp(p12, 0, 4095))]; }

}  // namespace f2
