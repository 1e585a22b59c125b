#include "codec_match_finder.h"

#include <algorithm>

namespace codec_internal {

std::optional<MatchResult> find_best_token_match(const std::vector<TokenKey>& tokens,
                                                 int32_t current_idx, LZCache& lz_cache,
                                                 int32_t max_window, int32_t max_chain,
                                                 int32_t good_enough_len) {
  int32_t best_len = 0;
  int32_t best_dist = 0;
  const int32_t start_search = std::max(current_idx - max_window, 0);
  const auto n_tokens = static_cast<int32_t>(tokens.size());
  const TokenKey* keys = tokens.data();
  const TokenKey* current = keys + current_idx;
  const uint32_t spacing = spacing_id_of(current[0]);
  const TokenKey next = current_idx + 1 < n_tokens ? current[1] : ~TokenKey{0};

  CandidateQueue& queue = lz_cache[word_id_of(current[0])];
  while (queue.size() > 0 && queue.oldest_pos() < start_search) queue.pop_front();
  const int32_t max_possible = n_tokens - current_idx;
  const int32_t stop = std::max(queue.begin(), queue.end() - max_chain);
  const uint32_t* spacings = queue.spacings();
  const TokenKey* nexts = queue.nexts();
  for (int32_t k = queue.end() - 1; k >= stop; --k) {
    // Every candidate shares the word; one that can beat best_len must also
    // match the spacing, then the next token, then the token at best_len.
    if (best_len == 0) {
      while (k >= stop && spacings[k] != spacing) --k;
    } else {
      while (k >= stop && (spacings[k] != spacing || nexts[k] != next)) --k;
    }
    if (k < stop) break;
    const int32_t j = queue.pos(k);
    const int32_t limit = std::min(max_possible, current_idx - j);
    if (limit <= best_len) continue;
    // The first token matches (same word and spacing) and the queue knows
    // the second, so the token array is read only from the third token on.
    int32_t length = 1;
    if (limit > 1 && nexts[k] == next) {
      if (best_len >= 2 && keys[j + best_len] != current[best_len]) continue;
      length = 2;
      while (length < limit && keys[j + length] == current[length]) ++length;
    }
    if (length > best_len) {
      best_len = length;
      best_dist = current_idx - j;
      if (best_len >= good_enough_len) break;
    }
  }
  queue.push_back(current_idx, spacing, next, max_chain);
  if (best_len > 0) return MatchResult{best_dist, best_len};
  return std::nullopt;
}

}  // namespace codec_internal
