// The back-reference search of the greedy parse: for every token, the
// longest earlier run of tokens that repeats the tokens starting there.
// Private to the codec's sources.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "codec_internal.h"

namespace codec_internal {

struct MatchResult {
  int32_t dist;
  int32_t length;
};

// The positions where coded units with one word started, oldest first, at
// most `max_len` of them, each with the spacing id of its token and the key
// of the token after it. Kept as parallel arrays so that a search can skip
// the many candidates whose first tokens differ in a tight loop.
class CandidateQueue {
 public:
  int32_t size() const { return end_ - begin_; }
  int32_t oldest_pos() const { return pos_array()[begin_]; }
  void pop_front() {
    ++begin_;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void push_back(int32_t pos, uint32_t spacing, TokenKey next, int32_t max_len) {
    if (size() >= max_len) pop_front();
    if (end_ == cap_) make_room();
    pos_array()[end_] = pos;
    spacing_array()[end_] = spacing;
    next_array()[end_] = next;
    ++end_;
  }

  // Entry k (begin() <= k < end()), oldest first.
  int32_t begin() const { return begin_; }
  int32_t end() const { return end_; }
  int32_t pos(int32_t k) const { return pos_array()[k]; }
  const uint32_t* spacings() const { return spacing_array(); }
  const TokenKey* nexts() const { return next_array(); }

 private:
  // One block holds the three arrays: next keys first (8-byte aligned), then
  // positions, then spacing ids. Most words occur only a few times, so
  // blocks start small.
  static constexpr int32_t ENTRY_BYTES = sizeof(TokenKey) + sizeof(int32_t) + sizeof(uint32_t);

  // The block is raw storage (new std::byte[] is suitably aligned), in which
  // the arrays' elements come into existence as they are written. A queue of
  // one entry keeps it inside the object: in texts of many distinct words
  // most words occur once, and a heap block each would cost more than the
  // word itself.
  std::byte* storage() const { return cap_ == 1 ? single_ : block_.get(); }
  TokenKey* next_array() const { return reinterpret_cast<TokenKey*>(storage()); }
  int32_t* pos_array() const { return reinterpret_cast<int32_t*>(next_array() + cap_); }
  uint32_t* spacing_array() const { return reinterpret_cast<uint32_t*>(pos_array() + cap_); }

  // Drops the entries before begin_, growing the block only when more than
  // half of it holds live entries.
  void make_room() {
    const int32_t live = size();
    const int32_t new_cap = cap_ == 0 ? 1 : (live * 2 > cap_ ? cap_ * 2 : cap_);
    if (new_cap == 1) {
      cap_ = 1;
      return;
    }
    std::unique_ptr<std::byte[]> block(new std::byte[static_cast<size_t>(new_cap) * ENTRY_BYTES]);
    const auto* old_next = next_array();
    const auto* old_pos = pos_array();
    const auto* old_spacing = spacing_array();
    auto* next = reinterpret_cast<TokenKey*>(block.get());
    auto* pos = reinterpret_cast<int32_t*>(next + new_cap);
    auto* spacing = reinterpret_cast<uint32_t*>(pos + new_cap);
    for (int32_t k = 0; k < live; ++k) {
      next[k] = old_next[begin_ + k];
      pos[k] = old_pos[begin_ + k];
      spacing[k] = old_spacing[begin_ + k];
    }
    block_ = std::move(block);
    cap_ = new_cap;
    begin_ = 0;
    end_ = live;
  }

  alignas(TokenKey) mutable std::byte single_[ENTRY_BYTES];
  std::unique_ptr<std::byte[]> block_;
  int32_t cap_ = 0;
  int32_t begin_ = 0;
  int32_t end_ = 0;
};

// Word id -> positions where a coded unit with that word started.
using LZCache = std::vector<CandidateQueue>;

// The tokens a copy may take its source from: a primed engine's tokens
// first (none for an engine without a primer), then the text's own. A
// position counts from the first primed token.
struct TokenHistory {
  const TokenKey* primed = nullptr;
  int32_t primed_count = 0;
  const TokenKey* own = nullptr;
  int32_t own_count = 0;

  int32_t size() const { return primed_count + own_count; }
  TokenKey at(int32_t pos) const {
    return pos < primed_count ? primed[pos] : own[pos - primed_count];
  }
};

// The newest recorded start for each of a set of keys (a token, or a token
// and the one after it), in one open-addressed table of (hash, position)
// pairs kept at most half full. A key is not stored: the caller confirms a
// position's key from the history, since the key is made of its tokens.
//
// A start behind the search window can never be taken again, nor can any
// start before it of the same key. When the table fills up, such starts are
// dropped before it is allowed to grow: a text of few repeats (random bytes)
// would otherwise keep one slot per distinct key of the whole text, a table
// far larger than the caches and than the text itself. A key whose start
// was dropped reads as absent, which the search treats alike.
class NewestStarts {
 public:
  static constexpr int32_t NONE = -1;

  // The slot for a key of hash `hash`: the one whose position `same_key`
  // accepts, or the empty one where the key would go. Valid until the next
  // set().
  template <typename SameKey>
  size_t find(uint32_t hash, SameKey&& same_key) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.pos == NONE || (slot.hash == hash && same_key(slot.pos))) return i;
    }
  }
  int32_t at(size_t slot) const { return slots_[slot].pos; }
  // Asks for the first slot of `hash` ahead of a find().
  void prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  // Makes `pos` the newest start in `slot`, as find() returned it for `hash`.
  // Starts below `live_from` are behind the window for good and may be
  // forgotten.
  void set(size_t slot, uint32_t hash, int32_t pos, int32_t live_from) {
    if (slots_[slot].pos != NONE) {
      slots_[slot].pos = pos;
      return;
    }
    if (2 * (count_ + 1) > slots_.size()) {
      make_room(live_from);
      slot = empty_slot_for(hash);
    }
    slots_[slot] = {hash, pos};
    ++count_;
  }
  size_t slot_count() const { return slots_.size(); }

 private:
  struct Slot {
    uint32_t hash;
    int32_t pos;
  };
  size_t empty_slot_for(uint32_t hash) const {
    size_t i = hash & mask_;
    while (slots_[i].pos != NONE) i = (i + 1) & mask_;
    return i;
  }
  // Places the live starts again in a table of the same size, or of twice
  // the size when more than a quarter of it would stay in use: a table
  // rebuilt at the same size then takes a quarter of its slots in new keys
  // before the next rebuild, so rebuilding costs O(1) per key. A key's place
  // depends on its hash alone, so the stored hashes are enough to place it.
  void make_room(int32_t live_from) {
    const auto live = [live_from](const Slot& s) { return s.pos != NONE && s.pos >= live_from; };
    const auto live_count = static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), live));
    const size_t size = 4 * (live_count + 1) > slots_.size() ? slots_.size() * 2 : slots_.size();
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{0, NONE});
    mask_ = slots_.size() - 1;
    count_ = live_count;
    for (const Slot& slot : old)
      if (live(slot)) slots_[empty_slot_for(slot.hash)] = slot;
  }

  std::vector<Slot> slots_ = std::vector<Slot>(64, Slot{0, NONE});
  size_t mask_ = 63;
  size_t count_ = 0;
};

// Where the text's own coded units started, searched by the run's first two
// tokens: a search then walks only the starts that can repeat two tokens or
// more, instead of every start of the word, most of which differ in the
// spacing or the next token. Which starts count is what a queue of each
// word's newest `max_chain` starts would hold: every start has its ordinal
// among its word's starts, and only the newest `max_chain` ordinals count.
//
// Over it, the unchanging queues of a primed engine's tokens.
class CandidateIndex {
 public:
  // `word_count` words in all, of which the first `primed_words` (and their
  // queues in `primed`) belong to the primer; `own_tokens` are the text's.
  // Searches look at most `max_window` tokens back.
  CandidateIndex(size_t word_count, uint32_t primed_words, const LZCache* primed,
                 int32_t own_tokens, int32_t max_window)
      : primed_(primed),
        primed_words_(primed_words),
        own_starts_(word_count - primed_words, 0),
        start_mask_(start_ring_mask(own_tokens, max_window)),
        starts_(new Start[start_mask_ == ~size_t{0} ? static_cast<size_t>(own_tokens)
                                                    : start_mask_ + 1]) {}

  const CandidateQueue* primed(uint32_t word_id) const {
    return word_id < primed_words_ ? &(*primed_)[word_id] : nullptr;
  }

  // Starts recorded so far for the word.
  uint32_t& starts_of(uint32_t word_id) {
    return word_id >= primed_words_ ? own_starts_[word_id - primed_words_]
                                    : shared_word_starts_[word_id];
  }
  // Asks for what a chain walk reads of start k.
  void prefetch_start(int32_t k) const { __builtin_prefetch(&start(k)); }
  // Own token k's ordinal among its word's starts, if it is a start.
  uint32_t& ordinal(int32_t k) { return start(k).ordinal; }
  // The start before own token k with the same two tokens, or NONE.
  int32_t& previous_pair_start(int32_t k) { return start(k).previous_pair_start; }

  // Starts the ring holds room for (for tests), 0 when it is by token index.
  size_t start_ring_size() const { return start_mask_ == ~size_t{0} ? 0 : start_mask_ + 1; }

  NewestStarts pair_heads;   // by a token and the next, own token index
  NewestStarts token_heads;  // by a token, own token index

 private:
  const LZCache* primed_;
  uint32_t primed_words_;
  std::vector<uint32_t> own_starts_;  // by word id less primed_words_
  std::unordered_map<uint32_t, uint32_t> shared_word_starts_;
  // What a walk along a chain reads of each start, side by side so that a
  // step costs one cache miss, not two.
  struct Start {
    uint32_t ordinal;
    int32_t previous_pair_start;
  };
  // A start is read only while it lies inside the window, so a text longer
  // than the window keeps its starts in a ring of at least the window's
  // length (a power of two, indexed by the low bits of the token index)
  // instead of one entry per token; a shorter text, by token index.
  static size_t start_ring_mask(int32_t own_tokens, int32_t max_window) {
    if (own_tokens <= max_window) return ~size_t{0};
    return std::bit_ceil(static_cast<size_t>(max_window) + 1) - 1;
  }
  Start& start(int32_t k) const { return starts_[static_cast<size_t>(k) & start_mask_]; }

  size_t start_mask_;
  // Only the entries of starts are ever written or read.
  std::unique_ptr<Start[]> starts_;
};

// Finds the longest earlier run of tokens that repeats the tokens starting at
// history position `current_idx`, one of the text's own tokens (newest
// candidate first, so the nearest wins ties; the text's own starts before
// the primer's), then records `current_idx` as a start of its word. The
// candidates are the `max_chain` newest starts of the word, none more than
// `max_window` tokens back; a run of `good_enough_len` tokens ends the
// search. The choice is the one weighing every candidate in turn gives; the
// index only skips those that could not win.
std::optional<MatchResult> find_best_token_match(const TokenHistory& history, int32_t current_idx,
                                                 CandidateIndex& candidates, int32_t max_window,
                                                 int32_t max_chain, int32_t good_enough_len);

// Records every position of `keys` under its word, as the newest `max_len`
// candidates of each, for texts coded after them.
LZCache index_all_positions(const std::vector<TokenKey>& keys, size_t word_count, int32_t max_len);

}  // namespace codec_internal
