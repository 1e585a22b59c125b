#include "tokenizer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Words this short are never cut into pieces.
constexpr std::size_t MAX_UNSPLIT_WORD = 3;

unsigned char byte_at(const std::string& s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Lower-cases `src` into `dst`, reusing dst's buffer.
void assign_lower(std::string& dst, const char* src, std::size_t len) {
  dst.resize(len);
  for (std::size_t i = 0; i < len; ++i) {
    dst[i] = static_cast<char>(lower_byte(static_cast<unsigned char>(src[i])));
  }
}

void append_lower(std::string& dst, const std::string& src) {
  for (char c : src) dst.push_back(static_cast<char>(lower_byte(static_cast<unsigned char>(c))));
}

// What the cutting of out-of-vocabulary words needs to know about the keys,
// gathered in one walk over the map the first time a word has to be cut.
//
// A candidate piece at position p can only match a key that starts with the
// three bytes at p, so the descending search may start at the longest key
// with that prefix instead of the longest key overall, and may skip the
// search entirely when no key has that prefix. Both bounds give exactly the
// piece of the unbounded search, since no longer candidate can be a key, and
// keep the work per byte bounded by the longest key length: a long run of
// letters or digits is cut in time linear in its length.
class PieceBounds {
 public:
  static constexpr std::size_t MIN_PIECE = 3;

  explicit PieceBounds(const VocabIndex& keys) {
    resize(10);
    for (const auto& entry : keys) {
      const std::string& k = entry.first;
      longest_key_ = std::max(longest_key_, k.size());
      if (k.size() == 1) single_byte_key_[static_cast<unsigned char>(k[0])] = true;
      if (k.size() >= MIN_PIECE) add(prefix_of(k.data()), k.size());
    }
  }

  // Longest length worth trying for a piece starting at `p` (at least
  // MIN_PIECE bytes must remain), or 0 when no key starts with its prefix.
  std::size_t search_start(const char* p, std::size_t remaining) const {
    const std::uint32_t prefix = prefix_of(p);
    for (std::size_t i = slot_of(prefix);; i = (i + 1) & mask_) {
      const std::uint32_t e = table_[i];
      if (e == 0) return 0;
      if (e >> 8 == prefix) {
        const std::size_t len = e & 0xFF;
        return std::min(remaining, len == SATURATED ? longest_key_ : len);
      }
    }
  }

  bool is_single_byte_key(unsigned char lower) const { return single_byte_key_[lower]; }

 private:
  // A length this long or longer is stored as SATURATED and bounded by the
  // longest key instead.
  static constexpr std::size_t SATURATED = 0xFF;

  static std::uint32_t prefix_of(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16;
  }
  std::size_t slot_of(std::uint32_t prefix) const {
    return static_cast<std::size_t>((prefix * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  // Open addressing with linear probing, kept at most half full. Entries
  // are (prefix << 8) | longest length; a length is at least MIN_PIECE, so 0
  // marks an empty slot.
  std::uint32_t& slot_for(std::uint32_t prefix) {
    std::size_t i = slot_of(prefix);
    while (table_[i] != 0 && table_[i] >> 8 != prefix) i = (i + 1) & mask_;
    return table_[i];
  }

  void add(std::uint32_t prefix, std::size_t key_len) {
    const auto len = static_cast<std::uint32_t>(std::min(key_len, SATURATED));
    std::uint32_t* e = &slot_for(prefix);
    if (*e == 0) {
      if (2 * (used_ + 1) > table_.size()) {
        resize(64 - shift_ + 1);  // one bit more
        e = &slot_for(prefix);
      }
      ++used_;
      *e = prefix << 8 | len;
    } else {
      *e = prefix << 8 | std::max(*e & 0xFF, len);
    }
  }

  void resize(int bits) {
    const std::vector<std::uint32_t> previous =
        std::exchange(table_, std::vector<std::uint32_t>(std::size_t{1} << bits, 0));
    shift_ = 64 - bits;
    mask_ = table_.size() - 1;
    for (std::uint32_t e : previous) {
      if (e != 0) slot_for(e >> 8) = e;
    }
  }

  std::vector<std::uint32_t> table_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  int shift_ = 64;  // 64 - log2(table size)
  std::size_t longest_key_ = 0;
  std::array<bool, 256> single_byte_key_{};
};

// Cuts the out-of-vocabulary word `w` (lower-case form `lower`) into pieces
// and appends one token per piece; only the last piece keeps the spacing.
// At each position the longest key of three or more bytes wins; bytes not
// covered by such a key are single-byte chunks, and adjacent single bytes
// that are not keys themselves are glued into one piece.
void cut_word(const std::string& w, const std::string& lower, std::string&& spacing,
              const VocabIndex& vocab_to_idx, const PieceBounds& bounds, std::string& probe,
              std::vector<Token>& out) {
  const std::size_t n = w.size();
  const std::size_t first_piece = out.size();
  std::size_t glue_start = 0, glue_len = 0;
  auto flush_glue = [&] {
    if (glue_len > 0) out.emplace_back(w.substr(glue_start, glue_len), std::string());
    glue_len = 0;
  };

  std::size_t p = 0;
  while (p < n) {
    const std::size_t remaining = n - p;
    std::size_t len = 0;
    if (remaining >= PieceBounds::MIN_PIECE) {
      for (std::size_t l = bounds.search_start(lower.data() + p, remaining);
           l >= PieceBounds::MIN_PIECE; --l) {
        probe.assign(lower, p, l);
        if (vocab_to_idx.find(probe) != vocab_to_idx.end()) {
          len = l;
          break;
        }
      }
    }
    if (len > 0) {
      flush_glue();
      out.emplace_back(w.substr(p, len), std::string());
      p += len;
    } else if (bounds.is_single_byte_key(byte_at(lower, p))) {
      flush_glue();
      out.emplace_back(w.substr(p, 1), std::string());
      ++p;
    } else {
      if (glue_len == 0) glue_start = p;
      ++glue_len;
      ++p;
    }
  }
  flush_glue();
  // w is non-empty, so at least one piece was appended.
  if (out.size() > first_piece) out.back().second = std::move(spacing);
}

}  // namespace

std::string to_lower(const std::string& s) {
  std::string r;
  assign_lower(r, s.data(), s.size());
  return r;
}

std::string to_upper(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
  return r;
}

std::string capitalize(const std::string& s) {
  std::string r = to_lower(s);
  if (!r.empty()) r[0] = static_cast<char>(upper_byte(static_cast<unsigned char>(r[0])));
  return r;
}

std::string to_title(const std::string& s) {
  std::string r(s);
  bool word_start = true;
  for (char& c : r) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (is_space_byte(b)) {
      word_start = true;
    } else {
      c = static_cast<char>(word_start ? upper_byte(b) : lower_byte(b));
      word_start = false;
    }
  }
  return r;
}

bool is_all_nonword(const std::string& s) {
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return is_word_byte(static_cast<unsigned char>(c)); });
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
int get_casing(const std::string& w) {
  bool has_upper = false, has_lower = false, upper_after_first = false, title = true;
  bool word_start = true;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const unsigned char b = byte_at(w, i);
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
  if (!has_upper) return 0;
  // Some letter is upper-case; if none stands after the first byte, the
  // first byte is it, so w == capitalize(w).
  if (!upper_after_first) return 1;
  if (!has_lower) return 2;
  if (title) return 3;
  return -1;
}

TokenizedText raw_tokenize(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n && is_space_byte(byte_at(text, pos))) ++pos;

  TokenizedText result;
  result.first.assign(text, 0, pos);
  std::vector<Token>& tokens = result.second;
  while (pos < n) {
    const std::size_t word_start = pos;
    // Every byte here is a word byte or a symbol byte; the word is the
    // maximal run of its class, so punctuation never sticks to a word run.
    const bool word_run = is_word_byte(byte_at(text, pos));
    while (pos < n) {
      const unsigned char b = byte_at(text, pos);
      if (is_space_byte(b) || is_word_byte(b) != word_run) break;
      ++pos;
    }
    const std::size_t space_start = pos;
    while (pos < n && is_space_byte(byte_at(text, pos))) ++pos;
    tokens.emplace_back(text.substr(word_start, space_start - word_start),
                        text.substr(space_start, pos - space_start));
  }
  return result;
}

std::string detokenize(const std::string& leading_ws, const std::vector<Token>& tokens) {
  std::size_t total = leading_ws.size();
  for (const Token& t : tokens) total += t.first.size() + t.second.size();
  std::string out;
  out.reserve(total);
  out += leading_ws;
  for (const Token& t : tokens) {
    out += t.first;
    out += t.second;
  }
  return out;
}

TokenizedText tokenize(const std::string& text, const VocabIndex& vocab_to_idx) {
  TokenizedText raw = raw_tokenize(text);
  std::vector<Token>& in = raw.second;
  const std::size_t n = in.size();

  TokenizedText result;
  result.first = std::move(raw.first);
  std::vector<Token>& out = result.second;
  out.reserve(n);

  auto is_key = [&vocab_to_idx](const std::string& k) {
    return vocab_to_idx.find(k) != vocab_to_idx.end();
  };
  std::unique_ptr<PieceBounds> bounds;  // built when the first word needs cutting
  std::string key, lower, probe;

  // Refinement: known words, short words, punctuation runs and phrases pass
  // through; any other word is cut into vocabulary pieces and glued literals.
  auto refine = [&](Token&& t) {
    const std::string& w = t.first;
    if (w.size() <= MAX_UNSPLIT_WORD || is_all_nonword(w) || w.find(' ') != std::string::npos) {
      out.push_back(std::move(t));
      return;
    }
    assign_lower(lower, w.data(), w.size());
    if (is_key(lower)) {
      out.push_back(std::move(t));
      return;
    }
    if (!bounds) bounds = std::make_unique<PieceBounds>(vocab_to_idx);
    cut_word(w, lower, std::move(t.second), vocab_to_idx, *bounds, probe, out);
  };

  // Phrase pass: greedy from the left, three tokens before two, joining only
  // tokens separated by exactly one space so the join loses nothing.
  std::size_t i = 0;
  while (i < n) {
    std::size_t taken = 0;
    for (std::size_t len : {std::size_t{3}, std::size_t{2}}) {
      if (i + len > n) continue;
      bool single_spaces = true;
      for (std::size_t j = i; j + 1 < i + len; ++j) {
        if (in[j].second != " ") {
          single_spaces = false;
          break;
        }
      }
      if (!single_spaces) continue;
      key.clear();
      for (std::size_t j = i; j < i + len; ++j) {
        if (j > i) key.push_back(' ');
        append_lower(key, in[j].first);
      }
      if (is_key(key)) {
        taken = len;
        break;
      }
    }
    if (taken == 0) {
      refine(std::move(in[i]));
      ++i;
      continue;
    }
    Token phrase(std::move(in[i].first), std::move(in[i + taken - 1].second));
    for (std::size_t j = i + 1; j < i + taken; ++j) {
      phrase.first.push_back(' ');
      phrase.first += in[j].first;
    }
    refine(std::move(phrase));
    i += taken;
  }
  return result;
}

int get_actual_expert(const std::string& w, const VocabIndex& vocab_to_idx, int expert_size) {
  if (get_casing(w) == -1) return LITERAL_EXPERT;
  auto it = vocab_to_idx.find(to_lower(w));
  if (it == vocab_to_idx.end()) return LITERAL_EXPERT;
  return it->second / expert_size;
}
