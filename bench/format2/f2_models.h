// The integer models a format-2 decoder would run, with the ideal code
// length of every decision they code. Every probability here is an integer
// (a count, a total, a 16-bit or 12-bit probability) updated with integer
// arithmetic only, so the decisions are the ones a decoder could replay; the
// logarithms are taken only to add up what an entropy coder would spend.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace f2 {

// What the coded bits are spent on, for the per-class report.
enum CostClass {
  C_TAG,        // unit kinds, copy flags
  C_WORD_O2,    // words found in their order-2 context
  C_WORD_O1,    // ... in the order-1 context
  C_WORD_O0,    // ... among the stream's words (order 0)
  C_WORD_NEW,   // words new to the stream: vocabulary index or the spelling switch
  C_ESCAPE,     // escapes from one order to the next
  C_MPS,        // binary "most probable word" flags
  C_WORD_CM,    // words the word contexts escaped, spelled by mixing
  C_SPELLING,   // bytes of spelled words, with their lengths
  C_SPACING,    // spacing kinds and spelled spacings
  C_CASING,     // casing codes
  C_EXPERT,     // format 1: experts and local indexes
  C_COPY_LEN,   // copy lengths
  C_COPY_DIST,  // copy distances (repeat slots included)
  C_CLASS_COUNT
};

inline const char* class_name(int c) {
  static const char* names[] = {"tag",    "word_o2",      "word_o1",  "word_o0",  "word_new",
                                "escape", "mps",          "word_cm",  "spelling", "spacing",
                                "casing", "expert_index", "copy_len", "copy_dist"};
  return names[c];
}

// What a decoder would spend work on.
struct Work {
  uint64_t symbols = 0;       // adaptive decisions coded (multi-symbol or binary)
  uint64_t binary = 0;        // of which binary decisions
  uint64_t lookups = 0;       // hashed context lookups
  uint64_t scanned = 0;       // symbol entries a decoder scans inside contexts
  uint64_t mixer_inputs = 0;  // logistic mixer inputs (dot products and updates)
};

struct Cost {
  double bits[C_CLASS_COUNT] = {};
  Work work;
  void add(int cls, double b) { bits[cls] += b; }
  double total_bits() const {
    double t = 0;
    for (double b : bits) t += b;
    return t;
  }
};

inline double bits_of(uint64_t freq, uint64_t total) {
  return std::log2(static_cast<double>(total) / static_cast<double>(freq));
}

// ---------------------------------------------------------------------------
// Frequency table over a small alphabet: counts grow by `inc` and are halved
// (kept at 1 or more) once the total passes `limit`.
// ---------------------------------------------------------------------------
class FreqModel {
 public:
  FreqModel() = default;
  FreqModel(int n, int inc = 24, int limit = 1 << 16)
      : f_(n, 1), total_(n), inc_(inc), limit_(limit) {}
  int size() const { return static_cast<int>(f_.size()); }
  double cost(int s) const { return bits_of(f_[s], total_); }
  // Codes `s`: returns its cost, updates the table, counts the work.
  double code(int s, Work& w) {
    const double b = cost(s);
    update(s);
    ++w.symbols;
    return b;
  }
  void update(int s) {
    f_[s] += inc_;
    total_ += inc_;
    if (total_ > limit_) {
      total_ = 0;
      for (auto& x : f_) {
        x = (x + 1) / 2;
        total_ += x;
      }
    }
  }
  uint32_t freq(int s) const { return f_[s]; }
  uint32_t total() const { return total_; }

 private:
  std::vector<uint32_t> f_;
  uint32_t total_ = 0;
  uint32_t inc_ = 24;
  uint32_t limit_ = 1 << 16;
};

// A number as its bit length (a symbol of a FreqModel) and the bits below
// its leading 1 as raw bits.
inline double code_number(FreqModel& bit_lengths, uint32_t v, Work& w) {
  const int b = v == 0 ? 0 : 32 - __builtin_clz(v);
  return bit_lengths.code(b, w) + (b > 1 ? b - 1 : 0);
}

// ---------------------------------------------------------------------------
// Binary decisions with 16-bit probabilities.
// ---------------------------------------------------------------------------
constexpr int PROB_BITS = 16;
constexpr int PROB_ONE = 1 << PROB_BITS;
constexpr int PROB_MIN = 32;

inline double bit_cost(int p1, int bit) {
  const int p = std::clamp(p1, PROB_MIN, PROB_ONE - PROB_MIN);
  return -std::log2((bit ? p : PROB_ONE - p) / static_cast<double>(PROB_ONE));
}

// A probability that adapts fast at first (1/(n+1.5)) and then at a fixed
// rate 1/2^limit_shift: a state a decoder keeps in 4 bytes.
class BitModel {
 public:
  explicit BitModel(int limit = 30) : limit_(static_cast<uint8_t>(limit)) {}
  int p() const { return p_; }
  double code(int bit, Work& w) {
    const double b = bit_cost(p_, bit);
    update(bit);
    ++w.symbols;
    ++w.binary;
    return b;
  }
  void update(int bit) {
    const int target = bit ? PROB_ONE - 1 : 0;
    p_ += (target - p_) * recip(n_) >> 16;
    if (n_ < limit_) ++n_;
  }

 private:
  // 65536 / (n + 1.5), the adaptation rate after n updates.
  static int recip(int n) {
    static const std::array<int, 256> table = [] {
      std::array<int, 256> t{};
      for (int k = 0; k < 256; ++k) t[k] = 2 * 65536 / (2 * k + 3);
      return t;
    }();
    return table[n];
  }
  int32_t p_ = PROB_ONE / 2;
  uint8_t n_ = 0;
  uint8_t limit_;
};

// ---------------------------------------------------------------------------
// Logistic mixing in fixed point: stretch(p) = ln(p/(1-p)) and its inverse
// squash as tables over 12-bit probabilities, as in the lpaq family.
// ---------------------------------------------------------------------------
inline int squash(int d) {  // d in 1/256 units of the logit, result 12-bit
  if (d > 2047) return 4095;
  if (d < -2047) return 1;
  static const std::array<int, 4096> table = [] {
    std::array<int, 4096> t{};
    for (int i = 0; i < 4096; ++i) {
      const double x = (i - 2048) / 256.0;
      t[i] = static_cast<int>(4096.0 / (1.0 + std::exp(-x)));
      t[i] = std::clamp(t[i], 1, 4095);
    }
    return t;
  }();
  return table[d + 2048];
}

inline int stretch(int p12) {
  static const std::array<int16_t, 4096> table = [] {
    std::array<int16_t, 4096> t{};
    int pi = 0;
    for (int x = -2047; x <= 2047; ++x) {  // invert squash
      const int v = squash(x);
      for (int j = pi; j <= v; ++j) t[j] = static_cast<int16_t>(x);
      pi = v + 1;
    }
    for (int j = pi; j < 4096; ++j) t[j] = 2047;
    return t;
  }();
  return table[std::clamp(p12, 0, 4095)];
}

// A mixer of `n` stretched inputs, one weight set per selector value.
class Mixer {
 public:
  Mixer(int n, int sets, int rate = 14)
      : n_(n), rate_(rate), w_(static_cast<size_t>(n * sets), (1 << 16) / n) {}
  // Inputs are stretched 12-bit probabilities; returns a 12-bit probability.
  int mix(const int* st, int set, Work& w) {
    set_ = set;
    std::copy(st, st + n_, in_.begin());
    int64_t dot = 0;
    const int* wt = &w_[static_cast<size_t>(set * n_)];
    for (int k = 0; k < n_; ++k) dot += static_cast<int64_t>(st[k]) * wt[k];
    w.mixer_inputs += static_cast<uint64_t>(n_);
    pr_ = squash(static_cast<int>(dot >> 16));
    return pr_;
  }
  void update(int bit) {
    const int err = ((bit << 12) - pr_) * rate_;
    int* wt = &w_[static_cast<size_t>(set_ * n_)];
    for (int k = 0; k < n_; ++k) wt[k] += (in_[k] * err) >> 16;
  }

 private:
  int n_;
  int rate_;
  std::vector<int> w_;
  std::array<int, 16> in_{};
  int set_ = 0;
  int pr_ = 2048;
};

// Secondary estimation: refines a 12-bit probability by a context,
// interpolating between 33 buckets of the stretched input.
class APM {
 public:
  APM(int contexts, int rate = 7) : rate_(rate), t_(static_cast<size_t>(contexts) * 33) {
    for (int c = 0; c < contexts; ++c)
      for (int j = 0; j < 33; ++j)
        t_[static_cast<size_t>(c * 33 + j)] = squash((j - 16) * 128) * 16;
  }
  int refine(int p12, int cx) {
    const int s = stretch(p12) + 2048;  // 0..4095
    const int lo = s >> 7;
    const int wgt = s & 127;
    idx_ = static_cast<size_t>(cx * 33 + lo);
    wgt_ = wgt;
    return (t_[idx_] * (128 - wgt) + t_[idx_ + 1] * wgt) >> 11;
  }
  void update(int bit) {
    const int g = (bit << 16) + (bit << rate_) - bit - bit;
    t_[idx_] += (g - t_[idx_]) >> rate_;
    t_[idx_ + 1] += (g - t_[idx_ + 1]) >> rate_;
  }

 private:
  int rate_;
  std::vector<int> t_;
  size_t idx_ = 0;
  int wgt_ = 0;
};

inline int to12(int p16) { return std::clamp(p16 >> 4, 1, 4095); }
inline int to16(int p12) { return p12 << 4; }

}  // namespace f2
