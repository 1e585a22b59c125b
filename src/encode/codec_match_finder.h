// The back-reference search of the greedy parse: for every token, the
// longest earlier run of tokens that repeats the tokens starting there.
// Private to the codec's sources.
#pragma once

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

// The candidate queues of one text, over the unchanging queues of a
// primed engine's tokens. The text's own starts go to queues of its own:
// the words it shares with the primer get theirs on first use, so a short
// text never pays for the primer's vocabulary.
class CandidateIndex {
 public:
  // `word_count` words in all, of which the first `primed_words` (and their
  // queues in `primed`) belong to the primer.
  CandidateIndex(size_t word_count, uint32_t primed_words, const LZCache* primed)
      : primed_(primed), primed_words_(primed_words), own_(word_count - primed_words) {}

  CandidateQueue& own(uint32_t word_id) {
    return word_id >= primed_words_ ? own_[word_id - primed_words_] : shared_words_[word_id];
  }
  const CandidateQueue* primed(uint32_t word_id) const {
    return word_id < primed_words_ ? &(*primed_)[word_id] : nullptr;
  }

 private:
  const LZCache* primed_;
  uint32_t primed_words_;
  LZCache own_;  // by word id less primed_words_
  std::unordered_map<uint32_t, CandidateQueue> shared_words_;
};

// Finds the longest earlier run of tokens that repeats the tokens starting at
// history position `current_idx`, one of the text's own tokens (newest
// candidate first, so the nearest wins ties; the text's own starts before
// the primer's), then
// records `current_idx` under its word. At most `max_chain` of the newest
// candidates are examined, none more than `max_window` tokens back; a run of
// `good_enough_len` tokens ends the search.
std::optional<MatchResult> find_best_token_match(const TokenHistory& history, int32_t current_idx,
                                                 CandidateIndex& candidates, int32_t max_window,
                                                 int32_t max_chain, int32_t good_enough_len);

// Records every position of `keys` under its word, as the newest `max_len`
// candidates of each, for texts coded after them.
LZCache index_all_positions(const std::vector<TokenKey>& keys, size_t word_count, int32_t max_len);

}  // namespace codec_internal
