#include "f2_tokenizer.h"

#include "casing.h"
#include "f2_speller.h"

namespace f2 {

namespace {

// The code point of the UTF-8 sequence at p (n bytes left) and its length;
// a length of 0 for an invalid or cut-short sequence.
uint32_t utf8_at(const unsigned char* p, size_t n, int& len) {
  len = 0;
  const unsigned char b = p[0];
  int need = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (static_cast<size_t>(need) >= n) return 0;
  for (int k = 1; k <= need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  len = need + 1;
  return cp;
}

// Letters beyond ASCII: code points from U+00C0, less the multiplication
// and division signs and the blocks of punctuation and symbols.
bool is_letter(uint32_t cp) {
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  if (cp >= 0xFE30 && cp <= 0xFE4F) return false;
  return !(cp >= 0xFF00 && cp <= 0xFF0F);
}

enum ByteClass { SPACE, WORD, SYMBOL };

// The class of the character at p and its length in bytes.
ByteClass class_at(const unsigned char* p, size_t n, int& len) {
  len = 1;
  if (is_space_byte(p[0])) return SPACE;
  if (p[0] < 0x80) return is_word_byte(p[0]) ? WORD : SYMBOL;
  int l = 0;
  const uint32_t cp = utf8_at(p, n, l);
  if (l == 0) return SYMBOL;
  len = l;
  return is_letter(cp) ? WORD : SYMBOL;
}

}  // namespace

// Tokens: a run of word characters or of other non-whitespace characters
// (at most Speller::MAX_WORD bytes), then the whitespace after it.
std::vector<Token> tokenize(std::string_view text, size_t& lead) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && is_space_byte(p[i])) ++i;
  lead = i;
  std::vector<Token> tokens;
  tokens.reserve(n / 5 + 1);
  while (i < n) {
    const size_t start = i;
    int len = 0;
    const ByteClass cls = class_at(p + i, n - i, len);
    i += static_cast<size_t>(len);
    while (i < n) {
      int l = 0;
      if (class_at(p + i, n - i, l) != cls ||
          i + static_cast<size_t>(l) - start > Speller::MAX_WORD)
        break;
      i += static_cast<size_t>(l);
    }
    const size_t word_end = i;
    while (i < n && is_space_byte(p[i])) ++i;
    tokens.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(word_end - start),
                      static_cast<uint32_t>(i - word_end)});
  }
  return tokens;
}

}  // namespace f2
