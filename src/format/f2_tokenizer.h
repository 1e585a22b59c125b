// Format 2's tokens: a run of word characters (ASCII letters, digits, `_`
// and UTF-8 letters) or of other non-whitespace characters, at most
// Speller::MAX_WORD bytes, then the whitespace after it. The encoder cuts
// its text so; a decoder reads the tokens a stream gives, and cuts only a
// primed engine's primer text, whose tokens every primed stream starts
// from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace f2 {

struct Token {
  uint32_t start;
  uint32_t word_len;
  uint32_t spacing_len;
};

// The tokens of `text` after its leading whitespace, whose length goes to
// `lead`.
std::vector<Token> tokenize(std::string_view text, size_t& lead);

}  // namespace f2
