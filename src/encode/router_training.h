// Router training: counts a text's expert transitions with the codec's own
// update rule, from an all-ones matrix. Training only computes; saving the
// matrix and reporting progress belong to the caller.
#pragma once

#include <string>

#include "router.h"
#include "vocab.h"

// The matrix of `expert_count` rows and columns that the tokens of
// `corpus_text` leave behind, starting from expert 0 as the codec does.
// Throws std::invalid_argument when a token's expert does not fit the
// matrix, or for a negative expert count.
TransitionMatrix train_router_on_corpus(const std::string& corpus_text,
                                        const VocabIndex& vocab_to_idx, int expert_count,
                                        int expert_size);

// The router state that fits `text` under an already loaded vocabulary, for
// any word list: the same matrix as train_router_on_corpus with the
// vocabulary's own index, expert count and expert size.
TransitionMatrix train_router(const VocabData& vocab, const std::string& text);
