// What a primed stream's models keep of their own. A primed engine's
// models are built once and shared, read-only, by every stream that starts
// from them; a stream copies a piece (a context, a speller bucket, a row of
// secondary estimates, a count) only when it first changes it, since
// copying all of them (tens of MB) would cost more than coding a short
// message. CopiedPieces keeps a stream's copies, found by the piece's index
// through an IndexMap.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace f2 {

// Marks the constructors that make a model over a shared base.
struct OverBase {};

// 32-bit index -> 32-bit value, open-addressed, kept at most half full.
// Empty until the first insert, so an unused map costs a short stream
// nothing.
class IndexMap {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  // The value of `key`, or NONE.
  uint32_t find(uint32_t key) const {
    if (slots_.empty()) return NONE;
    for (size_t i = spread(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].value == NONE) return NONE;
      if (slots_[i].key == key) return slots_[i].value;
    }
  }
  // A reference to the value of `key`, made `start` if there was none; it
  // holds until the next call.
  uint32_t& get(uint32_t key, uint32_t start) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = spread(key) & mask_;
    for (; slots_[i].value != NONE; i = (i + 1) & mask_)
      if (slots_[i].key == key) return slots_[i].value;
    slots_[i] = {key, start};
    ++used_;
    return slots_[i].value;
  }
  // Calls f(key, value) for every entry, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.value != NONE) f(s.key, s.value);
  }
  void clear() {
    slots_.clear();
    used_ = 0;
    mask_ = 0;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t value = NONE;
  };
  static size_t spread(uint32_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.value == NONE) continue;
      size_t i = spread(s.key) & mask_;
      while (slots_[i].value != NONE) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
};

// The pieces of a shared table (buckets, rows, records) that a stream has
// copied to change, found by the piece's index in the table. A deque never
// moves a piece, so several may be held at once.
template <class T>
class CopiedPieces {
 public:
  // The copy of piece `index`, filled by `copy(T&)` the first time.
  template <class Copy>
  T& get(uint32_t index, Copy&& copy) {
    const auto next = static_cast<uint32_t>(pieces_.size());
    const uint32_t at = places_.get(index, next);
    if (at == next) copy(pieces_.emplace_back());
    return pieces_[at];
  }

 private:
  IndexMap places_;
  std::deque<T> pieces_;
};

}  // namespace f2
