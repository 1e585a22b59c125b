/*
 * Builds a router matrix by tokenizing a text and passing each token's expert, paired with the one
 * before it, to the update rule. The matrix starts as all ones, and its size bounds the experts a
 * text may use.
 */
#include "router_training.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "tokenizer.h"

namespace {

TransitionMatrix all_ones(int expert_count) {
  // Checked before the cast, which would turn -1 into a huge size.
  if (expert_count < 0) {
    throw std::invalid_argument("Router training needs a non-negative expert count, got " +
                                std::to_string(expert_count));
  }
  const auto n = static_cast<std::size_t>(expert_count);
  return TransitionMatrix(n, std::vector<int>(n, 1));
}

// Every word of a non-vocabulary token goes to the literal expert, so a
// matrix of fewer experts cannot count it; refuse rather than write outside it.
void check_expert_fits(int expert, int expert_count) {
  if (expert < 0 || expert >= expert_count) {
    throw std::invalid_argument("Router training: a corpus word belongs to expert " +
                                std::to_string(expert) + ", outside a router of " +
                                std::to_string(expert_count) + " experts");
  }
}

}  // namespace

TransitionMatrix train_router_on_corpus(const std::string& corpus_text,
                                        const VocabIndex& vocab_to_idx, int expert_count,
                                        int expert_size) {
  TransitionMatrix matrix = all_ones(expert_count);

  const TokenizedText tokenized = tokenize(corpus_text, vocab_to_idx);
  // A text that is empty or all whitespace has no tokens, so it yields the all-ones matrix
  // whatever the expert size.
  if (!tokenized.second.empty() && expert_size <= 0) {
    throw std::invalid_argument("Router training needs a positive expert size, got " +
                                std::to_string(expert_size));
  }

  int prev_expert = 0;
  for (const Token& token : tokenized.second) {
    const int actual = get_actual_expert(token.first, vocab_to_idx, expert_size);
    // Comes before the update, which gets both experts as matrix positions. The starting 0 needs
    // no check of its own: once one expert fits, the count is at least 1. Experts 2, 0, 2 give the
    // pairs (0,2), (2,0), (0,2).
    check_expert_fits(actual, expert_count);
    update_transition_matrix(prev_expert, actual, matrix);
    prev_expert = actual;
  }
  return matrix;
}

TransitionMatrix train_router(const VocabData& vocab, const std::string& text) {
  return train_router_on_corpus(text, vocab.vocab_to_idx, vocab.expert_count, vocab.expert_size);
}
