// Where a primed engine's format-2 streams start: the models coding the
// engine's primer text leaves, and the primer's tokens, which copies may
// reach into. Built once per engine and shared, read-only, by every stream
// and thread that starts from them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "f2_tokenizer.h"
#include "f2_tokens.h"

namespace f2 {

// The speller's tables of a primed stream: the largest, 2^20 slots, as a
// primer's models serve texts of any size.
inline constexpr int PRIMED_SPELLER_BITS = 20;

struct PrimedStart {
  // The state coding the primer's tokens leaves, each coded as a token (no
  // copies).
  std::unique_ptr<const TokenState> models;
  // The primer's text and its tokens (its leading whitespace left out): a
  // stream's history of tokens starts with them.
  std::string text;
  std::vector<Token> tokens;

  // The compressor's index of the primer's tokens for its search of
  // repeats, built by the first stream that is compressed from here
  // (encode/f2_encoder.cpp), so that decoding builds and links none of it.
  mutable std::once_flag index_once;
  mutable std::shared_ptr<const void> index;

  // Token k's word and spacing together.
  std::string_view token_bytes(size_t k) const {
    return std::string_view(text).substr(tokens[k].start,
                                         tokens[k].word_len + tokens[k].spacing_len);
  }
  std::string_view word(size_t k) const {
    return std::string_view(text).substr(tokens[k].start, tokens[k].word_len);
  }
  std::string_view spacing(size_t k) const {
    return std::string_view(text).substr(tokens[k].start + tokens[k].word_len,
                                         tokens[k].spacing_len);
  }
};

// The start of the streams primed by `primer_text`, with the words of
// `vocab`, which must outlive it.
std::unique_ptr<const PrimedStart> build_primed_start(const VocabView& vocab,
                                                      std::string_view primer_text);

}  // namespace f2
