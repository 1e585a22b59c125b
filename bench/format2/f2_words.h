// Word-level PPM over a token stream (variants C and D): every token is a
// word id and a spacing kind, predicted from the two tokens before it, then
// the one before it, then the stream's words, then the vocabulary or a
// spelling; long repeats stay copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "f2_models.h"
#include "f2_trace.h"

namespace f2 {

struct TokenStream {
  std::string_view text;
  uint32_t leading_len = 0;
  std::vector<TokenRef> tokens;
  std::string_view word(size_t t) const { return text.substr(tokens[t].start, tokens[t].word_len); }
  std::string_view spacing(size_t t) const {
    return text.substr(tokens[t].start + tokens[t].word_len, tokens[t].spacing_len);
  }
};

// The vocabulary-aware tokenizer's tokens (phrases joined, long unknown
// words cut into pieces), as today's encoder starts from.
TokenStream tokens_brevix(const brevix::Engine& engine, std::string_view text);
// The raw tokenizer's tokens: word runs, symbol runs, whitespace.
TokenStream tokens_raw(std::string_view text);
// Raw tokens where UTF-8 letters count as word bytes, so that German and
// Russian words are single tokens and punctuation stays apart.
TokenStream tokens_utf8(std::string_view text);
// tokens_utf8, with ASCII words the vocabulary lacks cut into vocabulary
// pieces as the vocabulary-aware tokenizer cuts them (no phrases).
TokenStream tokens_utf8_split(const brevix::Engine& engine, std::string_view text);
// The tokens a level-9 stream decodes to.
TokenStream tokens_of_trace(const Trace& trace);

enum class Escape { PPMC, PPMD, SEE };

struct WordOptions {
  int max_order = 2;  // word contexts: 0, 1, 2 or 3 previous tokens
  Escape escape = Escape::PPMD;
  bool exclusion = true;  // full exclusion (orders 1..max and order 0)
  bool order0_exclusion = true;
  bool unicode_case = false;   // casing codes for Latin-1 and Cyrillic letters too
  bool casing_context = true;  // casing by the previous token and the word's own last casing
  int spell_order = 2;         // byte contexts of a spelled word
  int min_copy = 8;            // shortest run of tokens coded as a copy; 0 for no copies
  bool copy_updates = true;    // copied tokens update the word contexts
  bool mps_mix = false;        // a binary "most probable word" decision, mixed and refined
  bool cm_spelling = false;    // spelled words by binary context mixing of byte contexts
  bool cm_words = false;       // words the word contexts escape: spelled by mixing, with
                               // the previous tokens among the contexts (no order 0)
  bool inherit = false;        // counts by 4, new entries inheriting from lower orders
  bool joint_kind = true;      // the spacing kind is part of the word's symbol
  int count_limit = 255;       // a context's counts are halved when one reaches this
};

struct WordStats {
  uint64_t tokens = 0;
  uint64_t copies = 0;
  uint64_t copied_tokens = 0;
  uint64_t found[5] = {};  // tokens coded at order 2, 1, 0, new (seen word), new word
  uint64_t mps_hits = 0;
  uint64_t spelled_words = 0;
  uint64_t spelled_bytes = 0;
  uint64_t contexts = 0;  // word contexts of orders >= 1 at the end
  uint64_t entries = 0;   // symbol entries in them
  uint64_t spell_contexts = 0;
  uint64_t spell_entries = 0;
  uint64_t dictionary_words = 0;
  uint64_t dictionary_bytes = 0;
  uint64_t fixed_bytes = 0;      // tables of a fixed size (mixing)
  uint64_t table_bytes() const;  // an estimate of the decoder's tables
};

Cost price_words(const brevix::Engine& engine, const TokenStream& tokens, const WordOptions& opt,
                 WordStats& stats);

}  // namespace f2
