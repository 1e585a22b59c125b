// Byte classes, casing codes and the lossless split of text into tokens
// (a word plus the whitespace after it), raw and vocabulary-aware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vocab.h"
#include "vocab_table.h"

// A word and the spacing (whitespace run) that follows it.
using Token = std::pair<std::string, std::string>;
// The leading whitespace of a text and its tokens.
using TokenizedText = std::pair<std::string, std::vector<Token>>;

// ---------------------------------------------------------------------------
// Part of the packed format: changing it changes what streams decode to.
//
// The compressor codes a vocabulary word as its lower-case entry plus the
// casing code that get_casing gives; the decompressor rebuilds the word by
// applying that code's transform to the entry, and gives a copied word its
// router expert through get_casing and to_lower (get_actual_expert). The
// whitespace class decides where a title-case word starts. Keep all of this
// byte for byte as it is, whatever tuning the encoder gets.
// ---------------------------------------------------------------------------

// Casing codes, as get_casing returns them and the packed stream carries
// them (codes 0 to 3; a word of code CASING_MIXED is never a vocabulary
// word).
inline constexpr int CASING_LOWER = 0;        // no upper-case letter: the entry as stored
inline constexpr int CASING_CAPITALIZED = 1;  // capitalize
inline constexpr int CASING_UPPER = 2;        // to_upper
inline constexpr int CASING_TITLE = 3;        // to_title
inline constexpr int CASING_MIXED = -1;       // none of the four rebuilds it

// Byte classes, by byte value only (never by locale).
inline bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_space_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline unsigned char lower_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c;
}
inline unsigned char upper_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}
inline char lower_char(char c) {
  return static_cast<char>(lower_byte(static_cast<unsigned char>(c)));
}
inline char upper_char(char c) {
  return static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
}

// The case transforms on n bytes at p, in place; the string functions below
// and the decompressor both use these.
inline void lower_in_place(char* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) p[k] = lower_char(p[k]);
}
inline void upper_in_place(char* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) p[k] = upper_char(p[k]);
}
// The first byte upper-cased, every other byte lower-cased.
inline void capitalize_in_place(char* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) p[k] = k == 0 ? upper_char(p[k]) : lower_char(p[k]);
}
// Each byte that starts the text or follows whitespace upper-cased, every
// other non-whitespace byte lower-cased: only whitespace separates words.
inline void title_in_place(char* p, std::size_t n) {
  bool word_start = true;
  for (std::size_t k = 0; k < n; ++k) {
    if (is_space_byte(static_cast<unsigned char>(p[k]))) {
      word_start = true;
    } else {
      p[k] = word_start ? upper_char(p[k]) : lower_char(p[k]);
      word_start = false;
    }
  }
}
// Rebuilds a word of casing code `casing` from its lower-case form at p.
// CASING_LOWER (and any other value) leaves the bytes as they are.
inline void apply_casing_in_place(char* p, std::size_t n, int casing) {
  switch (casing) {
    case CASING_CAPITALIZED:
      capitalize_in_place(p, n);
      break;
    case CASING_UPPER:
      upper_in_place(p, n);
      break;
    case CASING_TITLE:
      title_in_place(p, n);
      break;
    default:
      break;
  }
}

std::string to_lower(const std::string& s);
std::string to_upper(const std::string& s);
std::string capitalize(const std::string& s);
std::string to_title(const std::string& s);
// Lower-cases `src` into `dst`, reusing dst's buffer.
void assign_lower(std::string& dst, std::string_view src);
bool is_all_nonword(std::string_view s);
// The casing code of w (CASING_LOWER ... CASING_TITLE, or CASING_MIXED).
int get_casing(std::string_view w);

// ---------------------------------------------------------------------------
// End of the part of the packed format.
// ---------------------------------------------------------------------------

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
