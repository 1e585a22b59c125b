#include "codec_match_finder.h"

#include <algorithm>

namespace codec_internal {
namespace {

// The search for one position: the best run found so far, and how each
// queue's candidates are weighed against it.
class MatchSearch {
 public:
  MatchSearch(const TokenHistory& history, int32_t current_idx, int32_t good_enough_len)
      : history_(history),
        current_idx_(current_idx),
        current_(history.own + (current_idx - history.primed_count)),
        max_possible_(history.size() - current_idx),
        spacing_(spacing_id_of(current_[0])),
        next_(max_possible_ > 1 ? current_[1] : ~TokenKey{0}),
        good_enough_len_(good_enough_len) {}

  uint32_t spacing() const { return spacing_; }
  TokenKey next() const { return next_; }
  bool done() const { return best_len_ >= good_enough_len_; }
  bool found() const { return best_len_ > 0; }
  std::optional<MatchResult> result() const {
    if (best_len_ > 0) return MatchResult{best_dist_, best_len_};
    return std::nullopt;
  }

  // Weighs an earlier start `j` that repeats the current token and the one
  // after it, as scan() would.
  void weigh_pair_start(int32_t j) {
    const int32_t limit = std::min(max_possible_, current_idx_ - j);
    if (limit <= best_len_) return;
    int32_t length = 1;
    if (limit > 1) {
      if (best_len_ >= 2 && history_.at(j + best_len_) != current_[best_len_]) return;
      length = extend(j, limit);
    }
    take(j, length);
  }
  // Weighs an earlier start `j` that repeats the current token only.
  void weigh_token_start(int32_t j) { take(j, 1); }

  // Weighs the newest `budget` entries of `queue` no older than
  // `start_search`, newest first, and takes from the budget the entries
  // examined.
  void scan(const CandidateQueue& queue, int32_t start_search, int32_t& budget) {
    const int32_t stop = std::max(queue.begin(), queue.end() - budget);
    budget -= queue.end() - stop;
    const uint32_t* spacings = queue.spacings();
    const TokenKey* nexts = queue.nexts();
    for (int32_t k = queue.end() - 1; k >= stop; --k) {
      // Every candidate shares the word; one that can beat best_len must also
      // match the spacing, then the next token, then the token at best_len.
      if (best_len_ == 0) {
        while (k >= stop && spacings[k] != spacing_) --k;
      } else {
        while (k >= stop && (spacings[k] != spacing_ || nexts[k] != next_)) --k;
      }
      if (k < stop) break;
      const int32_t j = queue.pos(k);
      if (j < start_search) break;
      const int32_t limit = std::min(max_possible_, current_idx_ - j);
      if (limit <= best_len_) continue;
      // The first token matches (same word and spacing) and the queue knows
      // the second, so the tokens are read only from the third on.
      int32_t length = 1;
      if (limit > 1 && nexts[k] == next_) {
        if (best_len_ >= 2 && history_.at(j + best_len_) != current_[best_len_]) continue;
        length = extend(j, limit);
      }
      take(j, length);
      if (done()) break;
    }
  }

 private:
  // Newer starts are weighed first, so a tie keeps the nearer run.
  void take(int32_t j, int32_t length) {
    if (length > best_len_) {
      best_len_ = length;
      best_dist_ = current_idx_ - j;
    }
  }

  // Length of the run at `j` that repeats the current tokens, up to `limit`,
  // knowing that the first two agree. The part of the run inside the
  // primer, if any, is compared first.
  int32_t extend(int32_t j, int32_t limit) const {
    int32_t length = 2;
    const int32_t primed_limit = std::min(limit, history_.primed_count - j);
    while (length < primed_limit && history_.primed[j + length] == current_[length]) ++length;
    if (length < primed_limit) return length;
    // Token `length` of the run is the text's own token length - shift.
    const int32_t shift = history_.primed_count - j;
    while (length < limit && history_.own[length - shift] == current_[length]) ++length;
    return length;
  }

  const TokenHistory& history_;
  const int32_t current_idx_;
  const TokenKey* const current_;
  const int32_t max_possible_;
  const uint32_t spacing_;
  const TokenKey next_;
  const int32_t good_enough_len_;
  int32_t best_len_ = 0;
  int32_t best_dist_ = 0;
};

}  // namespace

namespace {

// Hashes of a token and of a token with the next, for the tables of newest
// starts (murmur3's finalizer: keys differ in few bits).
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  return h ^ (h >> 33);
}
uint32_t token_hash(TokenKey key) { return static_cast<uint32_t>(mix(key)); }
uint32_t pair_hash(TokenKey key, TokenKey next) {
  return static_cast<uint32_t>(mix(mix(key) ^ next));
}

}  // namespace

std::optional<MatchResult> find_best_token_match(const TokenHistory& history, int32_t current_idx,
                                                 CandidateIndex& candidates, int32_t max_window,
                                                 int32_t max_chain, int32_t good_enough_len) {
  const int32_t start_search = std::max(current_idx - max_window, 0);
  MatchSearch search(history, current_idx, good_enough_len);
  const TokenKey* own = history.own;
  const int32_t k_now = current_idx - history.primed_count;  // the current own token
  const TokenKey key = own[k_now];
  uint32_t& starts = candidates.starts_of(word_id_of(key));
  // Most units are one token long, so the next search most likely starts at
  // the next token: its slots are fetched while this one runs.
  if (k_now + 2 < history.own_count) {
    candidates.pair_heads.prefetch(pair_hash(own[k_now + 1], own[k_now + 2]));
    candidates.token_heads.prefetch(token_hash(own[k_now + 1]));
  }

  // An own start counts when a queue of the word's newest max_chain starts
  // inside the window would hold it.
  const int64_t first_ordinal = int64_t{starts} - max_chain;
  const int32_t first_start = start_search - history.primed_count;
  // Own starts before this are behind the window of every later search too.
  const int32_t live_from = std::max(first_start, 0);
  const auto counts = [&](int32_t k) {
    return k != NewestStarts::NONE && k >= first_start &&
           int64_t{candidates.ordinal(k)} >= first_ordinal;
  };

  // Only starts that repeat the next token too can give a run of two or
  // more; without one, the newest start of the token gives a run of one.
  const bool has_next = k_now + 1 < history.own_count;
  const TokenKey next = has_next ? own[k_now + 1] : ~TokenKey{0};
  const uint32_t pair_h = has_next ? pair_hash(key, next) : 0;
  const size_t pair_slot =
      has_next ? candidates.pair_heads.find(pair_h,
                                            [&](int32_t k) {
                                              // The walk reads the start next; its fetch overlaps
                                              // the check.
                                              candidates.prefetch_start(k);
                                              return own[k] == key && own[k + 1] == next;
                                            })
               : 0;
  if (has_next)
    for (int32_t k = candidates.pair_heads.at(pair_slot); counts(k) && !search.done();
         k = candidates.previous_pair_start(k))
      search.weigh_pair_start(k + history.primed_count);
  const uint32_t token_h = token_hash(key);
  const size_t token_slot =
      candidates.token_heads.find(token_h, [&](int32_t k) { return own[k] == key; });
  if (!search.found()) {
    const int32_t k = candidates.token_heads.at(token_slot);
    if (counts(k)) search.weigh_token_start(k + history.primed_count);
  }

  // The primer's starts take what is left of the budget after the own
  // starts that count; once the window has moved past the primer, none of
  // them could be taken.
  int32_t budget = max_chain - static_cast<int32_t>(std::min<int64_t>(starts, max_chain));
  if (!search.done() && budget > 0 && start_search <= history.primed_count)
    if (const CandidateQueue* primed = candidates.primed(word_id_of(key)))
      search.scan(*primed, start_search, budget);

  candidates.ordinal(k_now) = starts++;
  if (has_next) {
    candidates.previous_pair_start(k_now) = candidates.pair_heads.at(pair_slot);
    candidates.pair_heads.set(pair_slot, pair_h, k_now, live_from);
  }
  candidates.token_heads.set(token_slot, token_h, k_now, live_from);
  return search.result();
}

LZCache index_all_positions(const std::vector<TokenKey>& keys, size_t word_count, int32_t max_len) {
  LZCache queues(word_count);
  const auto n = static_cast<int32_t>(keys.size());
  for (int32_t i = 0; i < n; ++i) {
    const TokenKey key = keys[static_cast<size_t>(i)];
    const TokenKey next = i + 1 < n ? keys[static_cast<size_t>(i) + 1] : ~TokenKey{0};
    queues[word_id_of(key)].push_back(i, spacing_id_of(key), next, max_len);
  }
  return queues;
}

}  // namespace codec_internal
