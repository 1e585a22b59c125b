// Ids of distinct words by their bytes, in one flat open-addressed table:
// the tokenizer's plans and the compressor's token table both number the
// words of a text this way. Private to the compressor's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace codec_internal {

// Word ids by the word's bytes, in one open-addressed table of (hash, id)
// pairs kept at most half full: interning is a quarter of the compressor's
// work on prose, and texts with many distinct words (all literals) would
// otherwise hold a heap node per word.
class WordIds {
 public:
  static constexpr uint32_t ABSENT = UINT32_MAX;

  // The id of `word`, or ABSENT; `hash` must be hash_of(word).
  uint32_t find(std::string_view word, uint32_t hash) const {
    if (slots_.empty()) return ABSENT;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == ABSENT) return ABSENT;
      if (slot.hash == hash && words_[slot.id] == word) return slot.id;
    }
  }

  // Numbers a word that find() did not know, from 0 up in order of adding;
  // its bytes must outlive the table.
  uint32_t add(std::string_view word, uint32_t hash) {
    if (2 * (words_.size() + 1) > slots_.size()) grow();
    const auto id = static_cast<uint32_t>(words_.size());
    place(hash, id);
    words_.push_back(word);
    return id;
  }

  std::string_view word(uint32_t id) const { return words_[id]; }

  // Eight bytes at a time, multiplied and folded: words are short, and the
  // table only needs the ids of different words to spread.
  static uint32_t hash_of(std::string_view word) {
    uint64_t h = 0x9E3779B97F4A7C15u ^ word.size();
    size_t k = 0;
    for (; k + 8 <= word.size(); k += 8) h = mix(h ^ load(word.data() + k, 8));
    h = mix(h ^ load(word.data() + k, word.size() - k));
    return static_cast<uint32_t>(h >> 32);
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t id;
  };

  // The n <= 8 bytes at p as a number, byte k at bits 8k, reading only
  // those bytes: two overlapping loads instead of a loop over the bytes.
  static uint64_t load(const char* p, size_t n) {
    if (n >= 4) {
      const uint64_t low = load_le<uint32_t>(p);
      const uint64_t high = load_le<uint32_t>(p + n - 4);
      return low | high << (8 * (n - 4));
    }
    if (n >= 2) {
      const uint64_t low = load_le<uint16_t>(p);
      const uint64_t high = load_le<uint16_t>(p + n - 2);
      return low | high << (8 * (n - 2));
    }
    return n == 1 ? uint64_t{static_cast<unsigned char>(p[0])} : 0;
  }
  template <typename T>
  static T load_le(const char* p) {
    T v = 0;
    for (size_t k = 0; k < sizeof(T); ++k)
      v |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(p[k])) << (8 * k));
    return v;
  }
  static uint64_t mix(uint64_t h) {
    h *= 0xBF58476D1CE4E5B9u;
    return h ^ (h >> 29);
  }

  void place(uint32_t hash, uint32_t id) {
    size_t i = hash & mask_;
    while (slots_[i].id != ABSENT) i = (i + 1) & mask_;
    slots_[i] = {hash, id};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, ABSENT});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old)
      if (slot.id != ABSENT) place(slot.hash, slot.id);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<std::string_view> words_;  // by id
};

}  // namespace codec_internal
