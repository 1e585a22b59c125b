// Casing, as the packed format fixes it. The compressor codes a vocabulary
// word as its lower-case entry plus the casing code that get_casing gives;
// the decompressor rebuilds the word by applying that code's transform to
// the entry, and gives a copied word its router expert through get_casing
// and to_lower (get_actual_expert). The whitespace class decides where a
// title-case word starts. Changing any of this changes what streams decode
// to: keep it byte for byte as it is, whatever tuning the encoder gets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// Casing codes, as get_casing returns them and the packed stream carries
// them (codes 0 to 3; a word of code CASING_MIXED is never a vocabulary
// word).
inline constexpr int CASING_LOWER = 0;        // no upper-case letter: the entry as stored
inline constexpr int CASING_CAPITALIZED = 1;  // capitalize
inline constexpr int CASING_UPPER = 2;        // to_upper
inline constexpr int CASING_TITLE = 3;        // to_title
inline constexpr int CASING_MIXED = -1;       // none of the four rebuilds it

// Whitespace, by byte value only (never by locale).
inline bool is_space_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Word bytes, by byte value only (never by locale): a token's word is a run
// of them, or a run of other non-whitespace bytes.
inline bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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
// The casing code of w (CASING_LOWER ... CASING_TITLE, or CASING_MIXED).
int get_casing(std::string_view w);

// True when the word has a letter, i.e. its upper- and lower-case forms
// differ: only such a vocabulary word carries a casing code.
inline bool has_cased_letter(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return lower_byte(b) != upper_byte(b);
  });
}
