/*
 * Makes test texts from a seeded generator, so equal seeds give equal results.
 */
#include "texts.h"

#include <random>

#include "tokenizer.h"

namespace brevix_test {

std::string fault_prone_text(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    // Words are 4 to 15 characters long and never cut, so the text may pass `size` by up to 15
    // bytes.
    const size_t len = 4 + rng() % 12;
    for (size_t k = 0; k < len; ++k) text += static_cast<char>(0x21 + rng() % 94);
    text += (rng() % 8 == 0) ? '\n' : ' ';
  }
  return text;
}

std::string random_casing(std::mt19937& rng, std::string word) {
  switch (rng() % 6) {
    case 0:
      return to_upper(word);
    case 1:
      return capitalize(word);
    case 2:
      // "word" becomes "woRd".
      if (!word.empty())
        word[word.size() / 2] = static_cast<char>(upper_byte(word[word.size() / 2]));
      return word;
    default:
      return word;
  }
}

}  // namespace brevix_test
