// The greedy parse's copy search: find_best_token_match must choose exactly
// the copy that weighing every counted candidate in turn would choose (the
// stream's bytes depend on it), whatever index it keeps to skip candidates.
// The reference below is that plain walk; both run over token streams with
// few distinct words and spacings, so that runs repeat often and at many
// lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "codec_match_finder.h"

namespace {

using codec_internal::CandidateIndex;
using codec_internal::find_best_token_match;
using codec_internal::index_all_positions;
using codec_internal::LZCache;
using codec_internal::MatchResult;
using codec_internal::TokenHistory;
using codec_internal::TokenKey;
using codec_internal::word_id_of;

TokenKey key_of(uint32_t word, uint32_t spacing) { return TokenKey{word} << 32 | spacing; }

// Words and spacings drawn from small alphabets; a repeated stretch now and
// then gives long runs, past the length that ends a search.
std::vector<TokenKey> random_tokens(std::mt19937& rng, int count, uint32_t words,
                                    uint32_t spacings) {
  std::vector<TokenKey> keys;
  while (static_cast<int>(keys.size()) < count) {
    if (keys.size() > 50 && rng() % 8 == 0) {
      const size_t from = rng() % (keys.size() - 40);
      const size_t len = 1 + rng() % 40;
      for (size_t k = 0; k < len && static_cast<int>(keys.size()) < count; ++k)
        keys.push_back(keys[from + k]);
      continue;
    }
    keys.push_back(key_of(rng() % words, rng() % 4 == 0 ? rng() % spacings : 0));
  }
  return keys;
}

struct SearchLimits {
  int32_t window;
  int32_t chain;
  int32_t good_enough;
};

// The plain search: the own starts of the word, newest first, as many as
// the chain allows inside the window, then the primer's newest starts of
// the word with what is left of the chain; the first run of good_enough
// tokens wins, else the longest, the earliest weighed on a tie.
class ReferenceSearch {
 public:
  ReferenceSearch(const TokenHistory& history, SearchLimits limits, int32_t primer_queue_len)
      : history_(history), limits_(limits), primer_queue_len_(primer_queue_len) {}

  std::optional<MatchResult> find(int32_t current) {
    const uint32_t word = word_id_of(history_.at(current));
    const int32_t start = std::max(current - limits_.window, 0);
    std::vector<int32_t> weighed;
    for (auto it = own_starts_.rbegin(); it != own_starts_.rend(); ++it)
      if (word_id_of(history_.at(*it)) == word && *it >= start &&
          static_cast<int32_t>(weighed.size()) < limits_.chain)
        weighed.push_back(*it);
    const int32_t own_count = static_cast<int32_t>(weighed.size());
    std::vector<int32_t> primed;  // the primer's queue of the word, newest first
    for (int32_t j = history_.primed_count - 1; j >= 0; --j)
      if (word_id_of(history_.at(j)) == word &&
          static_cast<int32_t>(primed.size()) < primer_queue_len_)
        primed.push_back(j);
    for (size_t k = 0; k < primed.size() && own_count + static_cast<int32_t>(k) < limits_.chain;
         ++k)
      if (primed[k] >= start) weighed.push_back(primed[k]);
    own_starts_.push_back(current);

    int32_t best_len = 0, best_dist = 0;
    for (const int32_t j : weighed) {
      const int32_t length = run_length(j, current);
      if (length > best_len) {
        best_len = length;
        best_dist = current - j;
        if (best_len >= limits_.good_enough) break;
      }
    }
    if (best_len == 0) return std::nullopt;
    return MatchResult{best_dist, best_len};
  }

 private:
  // Tokens from `j` that repeat those from `current`, not reaching `current`.
  int32_t run_length(int32_t j, int32_t current) const {
    const int32_t limit = std::min(history_.size() - current, current - j);
    int32_t length = 0;
    while (length < limit && history_.at(j + length) == history_.at(current + length)) ++length;
    return length;
  }

  const TokenHistory& history_;
  SearchLimits limits_;
  int32_t primer_queue_len_;
  std::vector<int32_t> own_starts_;
};

struct MatchCase {
  const char* name;
  SearchLimits limits;
  uint32_t words;
  uint32_t spacings;
  int primed_tokens;
};

// Chains shorter than a word's starts, windows that drop starts, runs cut
// short by the length that ends a search, and primed tokens before the
// text, with and without a window that reaches them.
const MatchCase MATCH_CASES[] = {
    {"greedy default chain", {2000000, 128, 32}, 40, 3, 0},
    {"chain of one", {2000000, 1, 32}, 10, 2, 0},
    {"short chain over few words", {2000000, 8, 32}, 6, 3, 0},
    {"window dropping starts", {300, 32, 32}, 12, 3, 0},
    // Mostly distinct pairs: the tables of newest starts fill up and forget
    // the starts behind the window many times over.
    {"many words with a window dropping starts", {300, 32, 32}, 3000, 3, 0},
    {"short good enough length", {2000000, 32, 4}, 8, 2, 0},
    {"primed tokens inside the window", {2000000, 16, 32}, 20, 3, 800},
    {"primed tokens beyond the window", {500, 16, 32}, 20, 3, 800},
};

class MatchFinderTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchFinderTest, ChoosesTheCopyThePlainSearchChooses) {
  const MatchCase& c = GetParam();
  std::mt19937 rng(12345);
  const std::vector<TokenKey> primed = random_tokens(rng, c.primed_tokens, c.words, c.spacings);
  // The text has words of its own besides the primer's.
  const uint32_t word_count = c.words + 5;
  const std::vector<TokenKey> own = random_tokens(rng, 4000, word_count, c.spacings);
  const TokenHistory history{primed.data(), static_cast<int32_t>(primed.size()), own.data(),
                             static_cast<int32_t>(own.size())};
  // Word ids below `primed_words` are the primer's, as a token table
  // extending a primer's numbers them.
  const uint32_t primed_words = c.primed_tokens > 0 ? c.words : 0;
  const int32_t primer_queue_len = 24;
  const LZCache primed_queues = index_all_positions(primed, primed_words, primer_queue_len);
  CandidateIndex candidates(word_count, primed_words,
                            c.primed_tokens > 0 ? &primed_queues : nullptr, history.own_count,
                            c.limits.window);
  ReferenceSearch reference(history, c.limits, primer_queue_len);

  int copies = 0;
  for (int32_t i = 0; i < history.own_count;) {
    const int32_t current = history.primed_count + i;
    const auto expected = reference.find(current);
    const auto found = find_best_token_match(history, current, candidates, c.limits.window,
                                             c.limits.chain, c.limits.good_enough);
    ASSERT_EQ(expected.has_value(), found.has_value()) << "at own token " << i;
    if (!found) {
      ++i;
      continue;
    }
    ASSERT_EQ(expected->dist, found->dist) << "at own token " << i;
    ASSERT_EQ(expected->length, found->length) << "at own token " << i;
    ++copies;
    i += found->length;
  }
  EXPECT_GT(copies, 100);  // the streams repeat enough to exercise the search
}

INSTANTIATE_TEST_SUITE_P(Limits, MatchFinderTest, ::testing::ValuesIn(MATCH_CASES),
                         [](const ::testing::TestParamInfo<MatchCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace

namespace {

// A text of few repeats (random bytes) has about one distinct pair of
// tokens per token: the tables of newest starts and the record of starts
// must stay sized by the window, not by the text, or they outgrow the text.
TEST(MatchFinderTables, SearchStateStaysWithinTheWindowOnTextsOfFewRepeats) {
  constexpr int32_t WINDOW = 1000;
  constexpr int32_t TOKENS = 64 * WINDOW;
  std::vector<TokenKey> own;
  for (uint32_t k = 0; k < static_cast<uint32_t>(TOKENS); ++k) own.push_back(key_of(k, 0));
  const TokenHistory history{nullptr, 0, own.data(), TOKENS};
  CandidateIndex candidates(TOKENS, 0, nullptr, TOKENS, WINDOW);
  for (int32_t i = 0; i < TOKENS; ++i)
    ASSERT_FALSE(find_best_token_match(history, i, candidates, WINDOW, 128, 32).has_value());
  // At most the window's starts are live, in a table at most a quarter full
  // after it forgets the rest, and twice that before.
  EXPECT_LE(candidates.pair_heads.slot_count(), size_t{8} * WINDOW);
  EXPECT_LE(candidates.token_heads.slot_count(), size_t{8} * WINDOW);
  // The starts behind the window are not kept either.
  EXPECT_GT(candidates.start_ring_size(), size_t{WINDOW});
  EXPECT_LE(candidates.start_ring_size(), size_t{2} * WINDOW);
}

}  // namespace
