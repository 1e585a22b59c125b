/*
 * Flattens a vocabulary into one text string, the end offset of each entry and an open-addressed
 * array of slots, and turns such a table back into a VocabData. build fills an Owned block and
 * then points arrays_ into it; lookups read through arrays_ alone, so a table made over outside
 * arrays works the same with owned_ left null. Slots hold offsets rather than pointers, so the
 * text can still grow while they are being filled.
 */
#include "vocab_table.h"

#include <bit>
#include <stdexcept>
#include <utility>

#include "casing.h"

namespace {

// An empty table still has one (empty) slot to probe.
const VocabTable::Slot EMPTY_SLOT{0, -1, 0, 0};

// At least two slots per key, rounded up to a power of two: 9 keys give bit_ceil(18) = 32. The
// power of two lets `hash & mask` stand in for a modulo, and the spare slots ensure that a probe
// for an absent key reaches an empty one and stops.
size_t slot_count_for(size_t keys) { return std::bit_ceil(std::max<size_t>(16, keys * 2)); }

}  // namespace

VocabTable::VocabTable() : arrays_{{}, nullptr, 0, &EMPTY_SLOT, 1, 0, 0, nullptr, 0} {}

VocabTable::VocabTable(const std::vector<std::string>& entries, const VocabIndex& vocab_to_idx,
                       int expert_size) {
  build(&entries, vocab_to_idx, expert_size);
}

VocabTable::VocabTable(const VocabIndex& vocab_to_idx, int expert_size) {
  build(nullptr, vocab_to_idx, expert_size);
}

VocabTable::VocabTable(const Arrays& arrays) : arrays_(arrays) {}

void VocabTable::build(const std::vector<std::string>* entries, const VocabIndex& vocab_to_idx,
                       int expert_size) {
  auto owned = std::make_shared<Owned>();
  size_t total = 0;
  if (entries != nullptr)
    for (const std::string& e : *entries) total += e.size();
  owned->text.reserve(total);
  if (entries != nullptr) {
    owned->entry_ends.reserve(entries->size());
    for (const std::string& e : *entries) {
      owned->text += e;
      owned->entry_ends.push_back(static_cast<uint32_t>(owned->text.size()));
    }
  }
  // The offsets stored above may already have wrapped by this point; the throw discards them
  // together with `owned`.
  if (owned->text.size() > UINT32_MAX / 2)
    throw std::length_error("a vocabulary of more than 2 GiB of entries");
  owned->slots.assign(slot_count_for(vocab_to_idx.size()), EMPTY_SLOT);
  const size_t mask = owned->slots.size() - 1;
  for (const auto& [key, index] : vocab_to_idx) {
    Slot slot{hash_of(key), index, 0, static_cast<uint32_t>(key.size())};
    // A key that is its entry's text points at the entry; any other key
    // (only a hand-made map has them) gets its own copy.
    const bool is_entry = entries != nullptr && index >= 0 &&
                          static_cast<size_t>(index) < entries->size() &&
                          (*entries)[static_cast<size_t>(index)] == key;
    if (is_entry) {
      slot.key_start = index == 0 ? 0 : owned->entry_ends[static_cast<size_t>(index) - 1];
    } else {
      slot.key_start = static_cast<uint32_t>(owned->text.size());
      owned->text += key;
    }
    // Linear probing, wrapping at the end of the array. Map keys are unique, so no equality test
    // is needed here.
    size_t i = slot.hash & mask;
    while (owned->slots[i].index >= 0) i = (i + 1) & mask;
    owned->slots[i] = slot;
  }
  for (size_t i = 0; i < owned->slots.size(); ++i) {
    const Slot& s = owned->slots[i];
    if (s.index >= 0 && std::string_view(owned->text).substr(s.key_start, s.key_len).find(' ') !=
                            std::string_view::npos)
      owned->phrase_slots.push_back(static_cast<uint32_t>(i));
  }
  // These pointers stay valid after the move below, which hands over the shared_ptr and leaves the
  // Owned object where it is.
  arrays_ = Arrays{owned->text,         owned->entry_ends.data(),   owned->entry_ends.size(),
                   owned->slots.data(), owned->slots.size(),        vocab_to_idx.size(),
                   expert_size,         owned->phrase_slots.data(), owned->phrase_slots.size()};
  owned_ = std::move(owned);
}

VocabData VocabTable::to_vocab_data() const {
  VocabData vd;
  vd.vocab.reserve(size());
  for (size_t g = 0; g < size(); ++g) vd.vocab.emplace_back(entry(g));
  vd.vocab_to_idx.reserve(key_count());
  // Taken from the slots, not from the entries, so hand-made keys and the index chosen for a
  // repeated text survive.
  for_each_key([&vd](std::string_view key, int index) { vd.vocab_to_idx.emplace(key, index); });
  vd.expert_count = expert_count();
  vd.expert_size = expert_size();
  return vd;
}

int get_actual_expert(std::string_view w, const VocabTable& vocab) {
  if (get_casing(w) == CASING_MIXED) return LITERAL_EXPERT;
  std::string lower;
  assign_lower(lower, w);
  // Experts are consecutive runs of expert_size indices: with a size of 100, index 250 belongs to
  // expert 2.
  const int found = vocab.find(lower);
  return found < 0 ? LITERAL_EXPERT : found / vocab.expert_size();
}
