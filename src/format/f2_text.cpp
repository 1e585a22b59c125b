#include "f2_text.h"

namespace f2 {

namespace {

unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c;
}
unsigned char ascii_upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}

// Maps the character at p (n bytes left) to one case into o, keeping its
// byte length; returns that length. Only two-byte Latin-1 and Cyrillic
// letters change beyond ASCII; anything else is copied a byte at a time.
size_t map_char(const unsigned char* p, size_t n, bool upper, unsigned char* o) {
  o[0] = p[0];
  if (p[0] < 0x80) {
    o[0] = upper ? ascii_upper(p[0]) : ascii_lower(p[0]);
    return 1;
  }
  if (n < 2 || (p[1] & 0xC0) != 0x80 || (p[0] != 0xC3 && p[0] != 0xD0 && p[0] != 0xD1)) return 1;
  const unsigned char a = p[0], b = p[1];
  o[1] = b;
  if (a == 0xC3) {
    if (!upper && b >= 0x80 && b <= 0x9E && b != 0x97) o[1] = static_cast<unsigned char>(b + 0x20);
    if (upper && b >= 0xA0 && b <= 0xBE && b != 0xB7) o[1] = static_cast<unsigned char>(b - 0x20);
  } else if (a == 0xD0) {
    if (!upper && b <= 0x8F) {  // U+0400-U+040F -> U+0450-U+045F
      o[0] = 0xD1;
      o[1] = static_cast<unsigned char>(b + 0x10);
    } else if (!upper && b >= 0x90 && b <= 0x9F) {  // U+0410-U+041F -> U+0430-U+043F
      o[1] = static_cast<unsigned char>(b + 0x20);
    } else if (!upper && b >= 0xA0 && b <= 0xAF) {  // U+0420-U+042F -> U+0440-U+044F
      o[0] = 0xD1;
      o[1] = static_cast<unsigned char>(b - 0x20);
    } else if (upper && b >= 0xB0) {  // U+0430-U+043F -> U+0410-U+041F
      o[1] = static_cast<unsigned char>(b - 0x20);
    }
  } else if (upper) {  // 0xD1
    if (b <= 0x8F) {   // U+0440-U+044F -> U+0420-U+042F
      o[0] = 0xD0;
      o[1] = static_cast<unsigned char>(b + 0x20);
    } else if (b <= 0x9F) {  // U+0450-U+045F -> U+0400-U+040F
      o[0] = 0xD0;
      o[1] = static_cast<unsigned char>(b - 0x10);
    }
  }
  return 2;
}

// `w` with its first character in `first_upper` case and the rest in
// `rest_upper` case.
void map_into(std::string_view w, bool first_upper, bool rest_upper, std::string& out) {
  out.resize(w.size());
  const auto* p = reinterpret_cast<const unsigned char*>(w.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (w.empty()) return;
  size_t i = map_char(p, w.size(), first_upper, o);
  // The rest in one case; ASCII, most of any text, without a call.
  while (i < w.size()) {
    if (p[i] < 0x80) {
      o[i] = rest_upper ? ascii_upper(p[i]) : ascii_lower(p[i]);
      ++i;
    } else {
      i += map_char(p + i, w.size() - i, rest_upper, o + i);
    }
  }
}

}  // namespace

void lower_into(std::string_view w, std::string& out) { map_into(w, false, false, out); }
void upper_into(std::string_view w, std::string& out) { map_into(w, true, true, out); }

void apply_case(std::string_view key, int code, std::string& out) {
  if (code == CASE_CAPITALIZED)
    map_into(key, true, false, out);
  else if (code == CASE_UPPER)
    map_into(key, true, true, out);
  else
    out.assign(key);
}

int case_of(std::string_view w, std::string& key, std::string& scratch) {
  lower_into(w, key);
  if (key == w) return CASE_LOWER;
  map_into(key, true, false, scratch);
  if (scratch == w) return CASE_CAPITALIZED;
  map_into(key, true, true, scratch);
  if (scratch == w) return CASE_UPPER;
  key.assign(w);
  return CASE_VERBATIM;
}

bool has_cased_letter(std::string_view key, std::string& scratch) {
  upper_into(key, scratch);
  return scratch != key;
}

}  // namespace f2
