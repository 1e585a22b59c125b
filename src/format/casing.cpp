#include "casing.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace {

std::string transformed(const std::string& s, void (*in_place)(char*, std::size_t)) {
  std::string r(s);
  in_place(r.data(), r.size());
  return r;
}

}  // namespace

std::string to_lower(const std::string& s) { return transformed(s, lower_in_place); }
std::string to_upper(const std::string& s) { return transformed(s, upper_in_place); }
std::string capitalize(const std::string& s) { return transformed(s, capitalize_in_place); }
std::string to_title(const std::string& s) { return transformed(s, title_in_place); }

void assign_lower(std::string& dst, std::string_view src) {
  dst.assign(src);
  lower_in_place(dst.data(), dst.size());
}

// Same answer as comparing w with to_lower, capitalize, to_upper and
// to_title of itself in that order, decided in one pass without building
// the four strings:
//   w == to_lower(w)    <=> no upper-case letter anywhere
//   w == capitalize(w)  <=> first byte not lower-case, no upper-case after it
//   w == to_upper(w)    <=> no lower-case letter anywhere
//   w == to_title(w)    <=> bytes that start a word (first byte, or after
//                           whitespace) are not lower-case, all other
//                           non-whitespace bytes are not upper-case
int get_casing(std::string_view w) {
  bool has_upper = false, has_lower = false, upper_after_first = false, title = true;
  bool word_start = true;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto b = static_cast<unsigned char>(w[i]);
    const bool up = b >= 'A' && b <= 'Z';
    const bool low = b >= 'a' && b <= 'z';
    has_upper |= up;
    has_lower |= low;
    if (i > 0) upper_after_first |= up;
    if (is_space_byte(b)) {
      word_start = true;
    } else {
      if (word_start ? low : up) title = false;
      word_start = false;
    }
  }
  if (!has_upper) return CASING_LOWER;
  // Some letter is upper-case; if none stands after the first byte, the
  // first byte is it, so w == capitalize(w).
  if (!upper_after_first) return CASING_CAPITALIZED;
  if (!has_lower) return CASING_UPPER;
  if (title) return CASING_TITLE;
  return CASING_MIXED;
}
