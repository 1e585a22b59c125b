// The vocabulary as the codec reads it: every entry by global index, and an
// index from an entry's text to its global index, each in a few flat
// arrays. Looking a word up hashes it once and probes one array; building
// the table allocates three arrays, not a node per entry, and the embedded
// engine's table is built when brevix is built and read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vocab.h"

class VocabTable;

// get_actual_expert on a table: the expert of the word's entry when its
// lower-case form is a key and its casing code can rebuild it, otherwise
// LITERAL_EXPERT.
int get_actual_expert(std::string_view w, const VocabTable& vocab);

class VocabTable {
 public:
  // One key of the index. An empty slot has index -1.
  struct Slot {
    uint32_t hash;
    int32_t index;
    uint32_t key_start;  // the key is text[key_start, key_start + key_len)
    uint32_t key_len;
  };

  // Arrays a table reads in place (the embedded engine's, generated at build
  // time); they must outlive every table made from them.
  struct Arrays {
    std::string_view text;       // the entries, then keys that are no entry
    const uint32_t* entry_ends;  // entry g is text[entry_ends[g-1], entry_ends[g])
    size_t entry_count;
    const Slot* slots;  // a power of two of them, at most half used
    size_t slot_count;
    size_t key_count;
    int expert_size;
    // The slots of the keys that hold a space (phrases), which the
    // tokenizer indexes apart; few, and found without a walk over all keys.
    const uint32_t* phrase_slots;
    size_t phrase_count;
  };

  VocabTable();
  // The entries by index and the index of keys to entries; a loaded word
  // list's keys are its entries, where two entries share a text the later
  // index holds the key.
  VocabTable(const std::vector<std::string>& entries, const VocabIndex& vocab_to_idx,
             int expert_size);
  explicit VocabTable(const VocabData& vocab)
      : VocabTable(vocab.vocab, vocab.vocab_to_idx, vocab.expert_size) {}
  // The index of a map alone, without entries: enough for compressing.
  explicit VocabTable(const VocabIndex& vocab_to_idx, int expert_size = 0);
  explicit VocabTable(const Arrays& arrays);

  size_t size() const { return arrays_.entry_count; }
  std::string_view entry(size_t global_idx) const {
    const uint32_t begin = global_idx == 0 ? 0 : arrays_.entry_ends[global_idx - 1];
    return arrays_.text.substr(begin, arrays_.entry_ends[global_idx] - begin);
  }
  int expert_count() const { return EXPERT_COUNT; }
  int expert_size() const { return arrays_.expert_size; }

  // The global index of the key `key`, or -1 when it is no key.
  int find(std::string_view key) const { return find(key, hash_of(key)); }
  int find(std::string_view key, uint32_t hash) const {
    const size_t mask = arrays_.slot_count - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = arrays_.slots[i];
      if (s.index < 0) return -1;
      if (s.hash == hash && s.key_len == key.size() &&
          arrays_.text.compare(s.key_start, s.key_len, key) == 0)
        return s.index;
    }
  }
  bool contains(std::string_view key) const { return find(key) >= 0; }
  size_t key_count() const { return arrays_.key_count; }

  // Calls f(key, global index) for every key, in no particular order.
  template <typename F>
  void for_each_key(F&& f) const {
    for (size_t i = 0; i < arrays_.slot_count; ++i) {
      const Slot& s = arrays_.slots[i];
      if (s.index >= 0) f(arrays_.text.substr(s.key_start, s.key_len), s.index);
    }
  }

  // Calls f(key, global index) for every key that holds a space.
  template <typename F>
  void for_each_phrase_key(F&& f) const {
    for (size_t k = 0; k < arrays_.phrase_count; ++k) {
      const Slot& s = arrays_.slots[arrays_.phrase_slots[k]];
      f(arrays_.text.substr(s.key_start, s.key_len), s.index);
    }
  }

  // The same vocabulary as a VocabData (entries, their map, the counts).
  VocabData to_vocab_data() const;
  const Arrays& arrays() const { return arrays_; }

  // FNV-1a over the bytes, folded to 32 bits. Part of the embedded table's
  // layout: the build-time generator and the lookups must agree.
  static uint32_t hash_of(std::string_view key) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : key) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

 private:
  struct Owned {
    std::string text;
    std::vector<uint32_t> entry_ends;
    std::vector<Slot> slots;
    std::vector<uint32_t> phrase_slots;
  };
  void build(const std::vector<std::string>* entries, const VocabIndex& vocab_to_idx,
             int expert_size);

  // Shared, so copies of a table are cheap and never dangle.
  std::shared_ptr<const Owned> owned_;
  Arrays arrays_;
};
