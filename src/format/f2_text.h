// Format 2's view of text, shared by its encoder and decoder: letter case
// for ASCII, Latin-1 and Cyrillic letters, the key a word is counted under,
// spacing kinds and the hashes its contexts are keyed by. Every function
// here decides what a stream decodes to: keep each byte for byte as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace f2 {

// Casing codes of a word against its lower-case key. A word that none of
// the three rebuilds is coded verbatim, under its own bytes.
inline constexpr int CASE_LOWER = 0;
inline constexpr int CASE_CAPITALIZED = 1;  // the first letter upper-cased, the rest lower
inline constexpr int CASE_UPPER = 2;
inline constexpr int CASE_VERBATIM = 3;
inline constexpr int CASE_CODES = 3;

// The lower- or upper-case form of `w`, byte length kept: ASCII letters,
// Latin-1 letters (C3 80-9E <-> C3 A0-BE, not C3 97 / C3 B7) and the
// Cyrillic letters of U+0400-U+044F and U+0450-U+045F.
void lower_into(std::string_view w, std::string& out);
void upper_into(std::string_view w, std::string& out);
// Rebuilds a word of casing code `code` (0 to 2) from its key into `out`.
void apply_case(std::string_view key, int code, std::string& out);
// The casing code of `w` and its key: the lower-case form for codes 0 to
// 2, `w` itself for CASE_VERBATIM. `scratch` is working storage.
int case_of(std::string_view w, std::string& key, std::string& scratch);
// Whether a key has a letter that casing changes, so a casing code follows.
bool has_cased_letter(std::string_view key, std::string& scratch);

// Spacing kinds: the whitespace after a word is one space, nothing, one
// line feed, or other whitespace, which is coded on its own.
inline constexpr int KIND_SPACE = 0;
inline constexpr int KIND_NONE = 1;
inline constexpr int KIND_NEWLINE = 2;
inline constexpr int KIND_OTHER = 3;
inline int kind_of(std::string_view spacing) {
  if (spacing.empty()) return KIND_NONE;
  if (spacing.size() == 1 && spacing[0] == ' ') return KIND_SPACE;
  if (spacing.size() == 1 && spacing[0] == '\n') return KIND_NEWLINE;
  return KIND_OTHER;
}
inline std::string_view kind_spacing(int kind) {
  return kind == KIND_SPACE     ? std::string_view(" ")
         : kind == KIND_NEWLINE ? std::string_view("\n")
                                : std::string_view();
}

// The six whitespace bytes, in the order other spacing codes them.
inline constexpr unsigned char SPACE_BYTES[6] = {' ', '\t', '\n', '\v', '\f', '\r'};
inline int space_byte_index(unsigned char c) {
  for (int k = 0; k < 6; ++k)
    if (SPACE_BYTES[k] == c) return k;
  return -1;
}

// 64-bit mixing and the context keys built from it.
inline uint64_t mix64(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}
inline uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}
// A token as the word contexts see it: its key (or the key's hash_bytes),
// whether that key is verbatim, and its spacing kind. Coded and copied
// tokens alike are entered in the history this way.
inline uint64_t token_hash_of(uint64_t key_hash, bool verbatim, int kind) {
  return mix64(key_hash + (verbatim ? 0x100u : 0u) + static_cast<uint64_t>(kind) + 1);
}
inline uint64_t token_hash(std::string_view key, bool verbatim, int kind) {
  return token_hash_of(hash_bytes(key), verbatim, kind);
}

// A word that ends a sentence (its last byte . ! or ?) or spacing that
// ends a paragraph (two line feeds): the next word's casing is read in a
// context of its own.
inline bool ends_sentence(std::string_view word) {
  const char c = word.empty() ? '\0' : word.back();
  return c == '.' || c == '!' || c == '?';
}
inline bool ends_paragraph(std::string_view spacing) {
  return spacing.find("\n\n") != std::string_view::npos;
}

}  // namespace f2
