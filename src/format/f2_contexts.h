// Format 2's word contexts: (symbol, count) lists keyed by the tokens
// before, the table that holds them, the exclusions and learnt escapes of
// coding in one, written once for both directions (f2_models.h says how).
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_error.h"
#include "f2_memory.h"
#include "f2_models.h"
#include "f2_overlay.h"

namespace f2 {

// A damaged format-2 stream (or, by `kind`, one cut short).
[[noreturn]] inline void corrupt(const char* what,
                                 brevix::ErrorKind kind = brevix::ErrorKind::damaged) {
  throw brevix::StreamError(kind, std::string("corrupt brevix stream: ") + what);
}

inline constexpr uint32_t CONTEXT_CAP = 255;  // symbols a word context holds
inline constexpr uint32_t COUNT_STEP = 4;     // what one occurrence adds in a context
inline constexpr uint32_t COUNT_LIMIT = 255;  // a context is halved when a count reaches it

struct ContextEntry {
  uint32_t sym;
  uint32_t count;
};

// A context's entries: most contexts are met once and hold one entry, kept
// in place; more go to the heap. A capacity of 0 marks a free slot of the
// context table.
class ContextEntries {
 public:
  using Entry = ContextEntry;
  ContextEntries() = default;
  ~ContextEntries() { release(); }
  ContextEntries(ContextEntries&& o) noexcept : size_(o.size_), capacity_(o.capacity_) {
    if (capacity_ > 1)
      many_ = o.many_;
    else
      one_ = o.one_;
    o.size_ = 0;
    o.capacity_ = 0;
  }
  ContextEntries& operator=(ContextEntries&& o) noexcept {
    if (this != &o) {
      release();
      new (this) ContextEntries(std::move(o));
    }
    return *this;
  }
  ContextEntries(const ContextEntries&) = delete;
  ContextEntries& operator=(const ContextEntries&) = delete;

  // A copy of the entries (for a stream that changes a shared context).
  ContextEntries clone() const {
    ContextEntries c;
    c.capacity_ = capacity_;
    c.size_ = size_;
    if (capacity_ > 1) {
      c.many_ = new Entry[capacity_];
      std::copy(many_, many_ + size_, c.many_);
    } else {
      c.one_ = one_;
    }
    return c;
  }

  bool live() const { return capacity_ != 0; }
  void make_live() {
    if (capacity_ == 0) capacity_ = 1;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Entry* data() { return capacity_ > 1 ? many_ : &one_; }
  const Entry* data() const { return capacity_ > 1 ? many_ : &one_; }
  Entry& operator[](size_t k) { return data()[k]; }
  const Entry& operator[](size_t k) const { return data()[k]; }
  Entry* begin() { return data(); }
  Entry* end() { return data() + size_; }
  const Entry* begin() const { return data(); }
  const Entry* end() const { return data() + size_; }
  const Entry& back() const { return data()[size_ - 1]; }
  void push_back(Entry e) {
    if (size_ >= capacity_) grow();
    data()[size_++] = e;
  }

 private:
  void grow() {
    if (capacity_ == 0) {
      capacity_ = 1;
      return;
    }
    const auto next = static_cast<uint16_t>(capacity_ == 1 ? 4 : capacity_ * 2);
    Entry* moved = new Entry[next];
    std::copy(data(), data() + size_, moved);
    release();
    many_ = moved;
    capacity_ = next;
  }
  void release() {
    if (capacity_ > 1) delete[] many_;
  }
  union {
    Entry one_{0, 0};
    Entry* many_;
  };
  uint16_t size_ = 0;
  uint16_t capacity_ = 0;
};

// One word context: (symbol, count) pairs, the most frequent first.
struct Context {
  using Entry = ContextEntry;
  ContextEntries entries;
  uint32_t total = 0;

  // One more occurrence of `sym`, or a new entry starting at `start` (over
  // the least frequent entry when the context is full).
  void add(uint32_t sym, uint32_t step, uint32_t start) {
    size_t k = 0;
    while (k < entries.size() && entries[k].sym != sym) ++k;
    if (k < entries.size())
      bump(k, step);
    else
      add_new(sym, start);
  }
  // One more occurrence of the entry at `k`.
  void bump(size_t k, uint32_t step) {
    entries[k].count += step;
    total += step;
    settle(k);
  }
  // A symbol the context does not hold, starting at `start`.
  void add_new(uint32_t sym, uint32_t start) {
    size_t k = entries.size();
    if (k < CONTEXT_CAP) {
      entries.push_back({sym, start});
      total += start;
    } else {
      --k;
      total = total - entries[k].count + start;
      entries[k] = {sym, start};
    }
    settle(k);
  }

 private:
  // Moves the entry at `k` ahead of those it now outcounts; halves the
  // counts once one reaches the limit.
  void settle(size_t k) {
    while (k > 0 && entries[k - 1].count < entries[k].count) {
      std::swap(entries[k - 1], entries[k]);
      --k;
    }
    if (entries[k].count >= COUNT_LIMIT) halve();
  }
  void halve() {
    total = 0;
    for (Entry& e : entries) {
      e.count = (e.count + 1) / 2;
      total += e.count;
    }
  }
};

// Contexts by their 64-bit key, held in an open-addressed table of their
// own (16 bytes a context and 8 of key), so a lookup reads the slot and the
// context in one place.
//
// A table over a base (a primed engine's, shared and never changed) holds
// the contexts this stream met: one of the base's is copied in when the
// stream first looks it up.
class ContextTable {
 public:
  ContextTable() = default;
  // A table over `base`, which must outlive it.
  ContextTable(OverBase, const ContextTable& base) : base_(&base) {}

  // The context of `key`, or null.
  Context* find(uint64_t key) {
    if (Context* own = find_own(key)) return own;
    if (base_ == nullptr) return nullptr;
    const Context* shared = base_->find_own(key);
    return shared != nullptr ? &add(key, shared) : nullptr;
  }
  // The context of `key`, made empty if there was none. The reference
  // holds until the next call.
  Context& get(uint64_t key) {
    if (Context* own = find_own(key)) return *own;
    return add(key, base_ != nullptr ? base_->find_own(key) : nullptr);
  }
  // Asks for the first slot of `key` ahead of a find().
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[key & mask_]);
  }

 private:
  struct Slot {
    uint64_t key = 0;
    Context context;  // a free slot's entries are not live
  };
  Context* find_own(uint64_t key) {
    return const_cast<Context*>(static_cast<const ContextTable*>(this)->find_own(key));
  }
  const Context* find_own(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = key & mask_;; i = (i + 1) & mask_) {
      if (!slots_[i].context.entries.live()) return nullptr;
      if (slots_[i].key == key) return &slots_[i].context;
    }
  }
  // Places a context for `key`, which the table does not hold: a copy of
  // `from`, or an empty one.
  Context& add(uint64_t key, const Context* from) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = key & mask_;
    while (slots_[i].context.entries.live()) i = (i + 1) & mask_;
    slots_[i].key = key;
    if (from != nullptr) {
      slots_[i].context.entries = from->entries.clone();
      slots_[i].context.total = from->total;
    }
    slots_[i].context.entries.make_live();
    ++used_;
    return slots_[i].context;
  }
  void grow() {
    auto old = std::move(slots_);
    slots_ = decltype(slots_)(std::max<size_t>(64, old.size() * 2));
    mask_ = slots_.size() - 1;
    for (Slot& s : old) {
      if (!s.context.entries.live()) continue;
      size_t i = s.key & mask_;
      while (slots_[i].context.entries.live()) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }
  const ContextTable* base_ = nullptr;
  std::vector<Slot, LargeTableAllocator<Slot>> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
};

// The symbols the contexts above have offered, which a lower one skips.
class Exclusion {
 public:
  void clear() {
    if (empty_) return;
    empty_ = true;
    if (++stamp_ == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      stamp_ = 1;
    }
  }
  bool empty() const { return empty_; }
  bool has(uint32_t s) const { return s < marks_.size() && marks_[s] == stamp_; }
  void add(uint32_t s) {
    if (s >= marks_.size()) marks_.resize(std::max<size_t>(s + 1, marks_.size() * 2), 0);
    marks_[s] = stamp_;
    empty_ = false;
  }
  // Every symbol of `entries`, with the marks grown once for the largest.
  void add_all(const ContextEntries& entries) {
    uint32_t top = 0;
    for (const ContextEntry& e : entries) top = std::max(top, e.sym);
    if (!entries.empty()) add(top);
    uint32_t* marks = marks_.data();
    for (const ContextEntry& e : entries) marks[e.sym] = stamp_;
  }

  // What a scan over a context's entries asks of the marks, with their
  // place, bound and stamp held in registers for the length of the scan
  // (as members they would be read again for every entry). Valid until
  // the next add or clear.
  class Reader {
   public:
    explicit Reader(const Exclusion& e)
        : marks_(e.marks_.data()), size_(e.marks_.size()), stamp_(e.stamp_) {}
    bool has(uint32_t s) const { return s < size_ && marks_[s] == stamp_; }

   private:
    const uint32_t* marks_;
    size_t size_;
    uint32_t stamp_;
  };

 private:
  bool empty_ = true;
  std::vector<uint32_t> marks_;
  uint32_t stamp_ = 1;
};

// Escape probabilities learnt from what escapes did in contexts alike:
// by order, symbols on offer (8 buckets), twice their mean count (7
// buckets) and whether the previous token was found at this order or above.
class EscapeTable {
 public:
  explicit EscapeTable(int orders) : cells_(static_cast<size_t>(orders) * 8 * 7 * 2, BitProb(60)) {}
  BitProb& at(int order, uint32_t n, uint32_t total, bool prev_hit) {
    return cells_[static_cast<size_t>(((order * 8 + bucket_n(n)) * 7 + bucket_mean(total, n)) * 2 +
                                      (prev_hit ? 1 : 0))];
  }

 private:
  static int bucket_n(uint32_t n) {
    if (n <= 4) return static_cast<int>(n) - 1;
    if (n <= 7) return 4;
    if (n <= 15) return 5;
    return n <= 63 ? 6 : 7;
  }
  static int bucket_mean(uint32_t total, uint32_t n) {
    const uint32_t m2 = 2 * total / n;
    if (m2 <= 2) return 0;
    if (m2 <= 4) return static_cast<int>(m2) - 2;
    if (m2 <= 6) return 3;
    if (m2 <= 10) return 4;
    return m2 <= 20 ? 5 : 6;
  }
  std::vector<BitProb> cells_;
};

enum class Level { NOT_CODED, ESCAPED, FOUND };

// Marks every symbol of `ctx` for the contexts below it to skip.
inline void exclude_all(const Context& ctx, Exclusion& excl) { excl.add_all(ctx.entries); }

// code_in_context with nothing excluded, the usual case: the context's
// own totals stand, and a scan stops at the symbol.
template <class Coder>
Level code_unexcluded(Coder& c, const Context& ctx, uint32_t& sym, uint32_t& index, int order,
                      bool prev_hit, Exclusion& excl, bool lower_follows, EscapeTable& escapes) {
  const auto n = static_cast<uint32_t>(ctx.entries.size());
  if (n == 0) return Level::NOT_CODED;
  const Context::Entry* found = nullptr;
  uint32_t cum = 0;
  if constexpr (!Coder::DECODING) {
    for (const Context::Entry& e : ctx.entries) {
      if (e.sym == sym) {
        found = &e;
        break;
      }
      cum += e.count;
    }
  }
  if (code_bit(c, escapes.at(order, n, ctx.total, prev_hit), found == nullptr ? 1 : 0)) {
    if (lower_follows) exclude_all(ctx, excl);
    return Level::ESCAPED;
  }
  if (n == 1) {
    sym = ctx.entries[0].sym;
    index = 0;
    return Level::FOUND;
  }
  if constexpr (Coder::DECODING) {
    const uint32_t slot = c.slot(ctx.total);
    found = &ctx.entries.back();
    for (const Context::Entry& e : ctx.entries) {
      if (cum + e.count > slot) {
        found = &e;
        break;
      }
      cum += e.count;
    }
    c.take(cum, found->count);
    sym = found->sym;
  } else {
    c.put(cum, found->count, ctx.total);
  }
  index = static_cast<uint32_t>(found - ctx.entries.data());
  return Level::FOUND;
}

// Codes `sym` in `ctx` (a context of `order`), skipping excluded symbols:
// an escape decision, then, with no escape and more than one symbol on
// offer, the symbol by its count. After an escape every symbol of the
// context is excluded below; `lower_follows` false says no context below
// will be coded, so the marks would never be read and are not made.
template <class Coder>
Level code_in_context(Coder& c, const Context& ctx, uint32_t& sym, uint32_t& index, int order,
                      bool prev_hit, Exclusion& excl, bool lower_follows, EscapeTable& escapes) {
  if (excl.empty())
    return code_unexcluded(c, ctx, sym, index, order, prev_hit, excl, lower_follows, escapes);
  const Exclusion::Reader excluded(excl);
  const Context::Entry* entries = ctx.entries.data();
  const size_t size = ctx.entries.size();
  uint32_t n = 0, total = 0, cum = 0, count = 0;
  for (size_t k = 0; k < size; ++k) {
    const Context::Entry& e = entries[k];
    const bool open = !excluded.has(e.sym);
    if constexpr (!Coder::DECODING) {
      if (open && e.sym == sym) {
        count = e.count;
        cum = total;
        index = static_cast<uint32_t>(k);
      }
    }
    n += open ? 1 : 0;
    total += open ? e.count : 0;
  }
  if (n == 0) return Level::NOT_CODED;
  const int escape = code_bit(c, escapes.at(order, n, total, prev_hit), count == 0 ? 1 : 0);
  if (escape) {
    if (lower_follows) exclude_all(ctx, excl);
    return Level::ESCAPED;
  }
  if constexpr (Coder::DECODING) {
    const uint32_t slot = n > 1 ? c.slot(total) : 0;
    for (size_t k = 0; k < size; ++k) {
      const Context::Entry& e = entries[k];
      if (excluded.has(e.sym)) continue;
      sym = e.sym;
      count = e.count;
      index = static_cast<uint32_t>(k);
      if (cum + e.count > slot) break;
      cum += e.count;
    }
    if (n > 1) c.take(cum, count);
  } else if (n > 1) {
    c.put(cum, count, total);
  }
  return Level::FOUND;
}

}  // namespace f2
