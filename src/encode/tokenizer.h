// The lossless split of text into tokens (a word plus the whitespace after
// it), raw and vocabulary-aware. Casing, which the format fixes, is in
// casing.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "casing.h"
#include "vocab.h"
#include "vocab_table.h"

// A word and the spacing (whitespace run) that follows it.
using Token = std::pair<std::string, std::string>;
// The leading whitespace of a text and its tokens.
using TokenizedText = std::pair<std::string, std::vector<Token>>;

bool is_all_nonword(std::string_view s);

TokenizedText raw_tokenize(const std::string& text);
std::string detokenize(const std::string& leading_ws, const std::vector<Token>& tokens);

TokenizedText tokenize(const std::string& text, const VocabIndex& vocab_to_idx);

// ---------------------------------------------------------------------------
// The fast path behind tokenize, for callers that tokenize many texts
// against one vocabulary (the codec, router training).
// ---------------------------------------------------------------------------

// What tokenizing needs to know about a vocabulary's keys beyond the map
// itself: the first words of its multi-word keys, and bounds for the piece
// search of words outside the vocabulary. Built in one walk over the keys;
// valid for as long as they are unchanged.
class VocabKeyIndex {
 public:
  explicit VocabKeyIndex(const VocabTable& vocab);
  explicit VocabKeyIndex(const VocabIndex& vocab_to_idx);
  ~VocabKeyIndex();
  VocabKeyIndex(VocabKeyIndex&&) noexcept;
  VocabKeyIndex& operator=(VocabKeyIndex&&) noexcept;

  struct Tables;
  const Tables& tables() const { return *tables_; }

 private:
  std::unique_ptr<Tables> tables_;
};

// A token as a slice of its text: the word starts at `start` and its
// spacing follows it directly. Phrases and pieces of cut words are slices
// too, since a phrase keeps the single spaces between its words.
struct TokenSpan {
  uint32_t start;
  uint32_t word_len;
  uint32_t spacing_len;
};

struct TokenSpans {
  uint32_t leading_len = 0;  // the leading whitespace is text[0, leading_len)
  std::vector<TokenSpan> tokens;
};

// The same tokens as raw_tokenize(), as slices of `text`. Texts of 4 GiB or
// more are refused with std::length_error.
TokenSpans raw_token_spans(std::string_view text);

// The same tokens as tokenize(), as slices of `text`. Texts of 4 GiB or
// more are refused with std::length_error. A large text is cut at a place
// where tokenizing can start afresh, and its halves are tokenized on two
// threads unless `use_two_threads` is false.
TokenSpans tokenize_spans(std::string_view text, const VocabTable& vocab,
                          const VocabKeyIndex& key_index, bool use_two_threads = true);
// The same with the vocabulary as a map, for callers that tokenize once.
TokenSpans tokenize_spans(std::string_view text, const VocabIndex& vocab_to_idx,
                          const VocabKeyIndex& key_index, bool use_two_threads = true);
