/*
 * Prices a token stream under an adaptive word model: no bytes are written, each coding decision
 * adds its ideal cost in bits, and the work behind it, to a Cost. The token sources cut a text
 * into one common TokenStream shape, and price_words runs a fresh WordCoder over it. The coder
 * either prices a copy of an earlier run or walks hashed histories of previous tokens from the
 * longest down, escaping until one offers the symbol, with order 0, a vocabulary index or a
 * spelling behind them. The models learn a token after it is priced, in the order a decoder would
 * follow.
 */
#include "f2_words.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "casing.h"
#include "f2_tokenizer.h"
#include "tokenizer.h"
#include "vocab_table.h"

namespace f2 {

// ---------------------------------------------------------------------------
// Token sources
// ---------------------------------------------------------------------------

namespace {

// Offsets and lengths are taken over unchanged, so the spans must have been cut from the same
// `text` that is stored beside them.
TokenStream from_spans(std::string_view text, const TokenSpans& spans) {
  TokenStream s;
  s.text = text;
  s.leading_len = spans.leading_len;
  s.tokens.reserve(spans.tokens.size());
  for (const TokenSpan& t : spans.tokens) s.tokens.push_back({t.start, t.word_len, t.spacing_len});
  return s;
}

}  // namespace

// The cut depends on the engine's vocabulary and key index as well as on the text, so streams made
// with different engines need not have the same tokens.
TokenStream tokens_brevix(const brevix::Engine& engine, std::string_view text) {
  return from_spans(text, tokenize_spans(text, engine.vocab, engine.key_index(), false));
}

TokenStream tokens_raw(std::string_view text) { return from_spans(text, raw_token_spans(text)); }

TokenStream tokens_utf8(std::string_view text) {
  TokenStream s;
  s.text = text;
  size_t lead = 0;
  for (const Token& t : tokenize(text, lead))
    s.tokens.push_back({t.start, t.word_len, t.spacing_len});
  // tokenize fills `lead` through its reference argument when the loop header runs, so it has its
  // value only from here on.
  s.leading_len = static_cast<uint32_t>(lead);
  return s;
}

// Cuts the text without the vocabulary first, then cuts again those plain words the vocabulary
// lacks. Tokens keep their order and together cover the same bytes, so only the boundaries inside
// unknown words change.
TokenStream tokens_utf8_split(const brevix::Engine& engine, std::string_view text) {
  TokenStream whole = tokens_utf8(text);
  TokenStream s;
  s.text = text;
  s.leading_len = whole.leading_len;
  s.tokens.reserve(whole.tokens.size() + whole.tokens.size() / 8);
  std::string lower;
  for (const TokenRef& t : whole.tokens) {
    const std::string_view w = text.substr(t.start, t.word_len);
    // Words of three bytes or fewer, and words holding a byte that is_word_byte rejects, stay
    // whole even when the vocabulary lacks them.
    const bool ascii_word = w.size() > 3 && std::all_of(w.begin(), w.end(), [](char c) {
                              return is_word_byte(static_cast<unsigned char>(c));
                            });
    assign_lower(lower, w);
    if (!ascii_word || engine.vocab.find(lower) >= 0) {
      s.tokens.push_back(t);
      continue;
    }
    // The vocabulary-aware tokenizer's cut of a word it does not know.
    const TokenSpans pieces = tokenize_spans(w, engine.vocab, engine.key_index(), false);
    for (size_t k = 0; k < pieces.tokens.size(); ++k) {
      const bool last = k + 1 == pieces.tokens.size();
      // Piece offsets count from the start of the word, so the token's own start is added. The
      // spacing belongs to the last piece and the others get none: a token at 10 with 9 word bytes
      // and 1 spacing byte, cut 4 + 5, becomes {10, 4, 0} and {14, 5, 1}.
      s.tokens.push_back(
          {t.start + pieces.tokens[k].start, pieces.tokens[k].word_len, last ? t.spacing_len : 0});
    }
  }
  return s;
}

// Takes over the trace's own token boundaries instead of cutting the text again, so the word model
// is priced on exactly the tokens the traced stream produced.
TokenStream tokens_of_trace(const Trace& trace) {
  TokenStream s;
  s.text = trace.text;
  s.leading_len = trace.leading_len;
  s.tokens = trace.tokens;
  return s;
}

// Estimates what compact tables would take, not what the maps and vectors used here occupy. With
// 1000 contexts and 3000 entries, the word tables count as 12000 + 24000 bytes.
uint64_t WordStats::table_bytes() const {
  // A hashed context: a 4-byte check, a 4-byte link to its symbols and
  // counts of 2 bytes each, about 12 bytes with the table's spare slots;
  // a symbol entry: a 4-byte symbol and a 2-byte count, padded to 8.
  return contexts * 12 + entries * 8 + spell_contexts * 12 + spell_entries * 8 + dictionary_bytes +
         dictionary_words * 16 + fixed_bytes;
}

namespace {

// ---------------------------------------------------------------------------
// Casing, ASCII only (today's) or with Latin-1 and Cyrillic letters too.
// ---------------------------------------------------------------------------

// Writes the case-mapped character at p (length kept) and returns its length.
size_t map_char(const unsigned char* p, size_t n, bool upper, bool unicode, unsigned char* out) {
  // The lead byte is copied before anything is decided, so each path that finds no mapping leaves
  // the character as it was.
  out[0] = p[0];
  if (p[0] < 0x80) {
    out[0] = upper ? upper_byte(p[0]) : lower_byte(p[0]);
    return 1;
  }
  // Without `unicode`, or when no continuation byte follows, a byte of 0x80 or more passes through
  // alone. The check on n keeps p[1] inside the word.
  if (!unicode || n < 2 || (p[1] & 0xC0) != 0x80) return 1;
  out[1] = p[1];
  const unsigned char a = p[0], b = p[1];
  if (a == 0xC3) {
    // C3 80 to C3 9E are the Latin-1 capitals and their small letters lie 0x20 higher. 0x97 and
    // 0xB7 are the multiplication and division signs, which sit inside the letter ranges but have
    // no case.
    if (!upper && b >= 0x80 && b <= 0x9E && b != 0x97)
      out[1] = static_cast<unsigned char>(b + 0x20);
    if (upper && b >= 0xA0 && b <= 0xBE && b != 0xB7) out[1] = static_cast<unsigned char>(b - 0x20);
  } else if (a == 0xD0) {
    // Cyrillic capitals fill D0 80 to D0 AF, but their small letters straddle two lead bytes,
    // hence three ranges: D0 80 becomes D1 90, D0 90 becomes D0 B0, and D0 A0 becomes D1 80. The
    // upper-case branches are the exact inverses.
    if (!upper && b >= 0x80 && b <= 0x8F) {
      out[0] = 0xD1;
      out[1] = static_cast<unsigned char>(b + 0x10);
    } else if (!upper && b >= 0x90 && b <= 0x9F) {
      out[1] = static_cast<unsigned char>(b + 0x20);
    } else if (!upper && b >= 0xA0 && b <= 0xAF) {
      out[0] = 0xD1;
      out[1] = static_cast<unsigned char>(b - 0x20);
    } else if (upper && b >= 0xB0 && b <= 0xBF) {
      out[1] = static_cast<unsigned char>(b - 0x20);
    }
  } else if (a == 0xD1 && upper) {
    if (b >= 0x80 && b <= 0x8F) {
      out[0] = 0xD0;
      out[1] = static_cast<unsigned char>(b + 0x20);
    } else if (b >= 0x90 && b <= 0x9F) {
      out[0] = 0xD0;
      out[1] = static_cast<unsigned char>(b - 0x10);
    }
  }
  // Longer characters pass through in parts: E2 82 AC is copied as two bytes, then AC alone
  // because the next character does not begin with a continuation byte. In valid UTF-8 the scan
  // therefore meets the next lead byte in the right place.
  return 2;
}

// The forms casing_of tries. CAPITAL raises the first character of the whole token, TITLE the
// first one after each whitespace: "new york" gives "New york" and "New York".
enum CaseForm { LOWER, UPPER, CAPITAL, TITLE };

// Rebuilds w in the given form. The result has exactly w's length, because map_char keeps lengths,
// which is why the output can be sized up front and written in place.
std::string case_form(std::string_view w, CaseForm form, bool unicode) {
  std::string out(w.size(), '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(w.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  bool word_start = true;
  size_t i = 0;
  while (i < w.size()) {
    bool up = false;
    if (form == UPPER) up = true;
    if (form == CAPITAL) up = i == 0;
    if (form == TITLE) {
      if (is_space_byte(p[i])) {
        o[i] = p[i];
        word_start = true;
        ++i;
        continue;
      }
      up = word_start;
      // Whatever character comes first uses up the word start, even a digit or a sign, so in "1st"
      // the letters stay small.
      word_start = false;
    }
    i += map_char(p + i, w.size() - i, up, unicode, o + i);
  }
  return out;
}

// The casing code of w and its lower-case form.
int casing_of(std::string_view w, bool unicode, std::string& lower) {
  // `lower` is filled whatever the result, and callers rely on it. The tests run from the simplest
  // form on, so the first match wins: "A" fits both CAPITAL and UPPER and counts as capitalized,
  // "123" equals its lower-case form, and "aBc" fits none and is mixed.
  lower = case_form(w, LOWER, unicode);
  if (lower == w) return CASING_LOWER;
  if (case_form(w, CAPITAL, unicode) == w) return CASING_CAPITALIZED;
  if (case_form(w, UPPER, unicode) == w) return CASING_UPPER;
  if (case_form(w, TITLE, unicode) == w) return CASING_TITLE;
  return CASING_MIXED;
}

// ---------------------------------------------------------------------------
// PPM contexts
// ---------------------------------------------------------------------------

inline uint64_t mix64(uint64_t h) {
  // Each step is invertible (a shift-xor or an odd multiplication modulo 2^64), so two different
  // inputs cannot give the same output; collisions come from how the inputs were combined or from
  // cutting the result down.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}
// The first argument keeps the models apart: the same history under another number gives another
// key. Since each value goes in after a further mixing round, swapping `a` and `b` changes the key
// as well. The tables store no copy of the history, so this hash alone identifies a context.
inline uint64_t hash_ctx(uint64_t order, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  return mix64(mix64(mix64(order * 0x9E3779B97F4A7C15ull + a) + b) + c);
}

struct Entry {
  uint32_t sym;
  uint32_t cnt;
};
// The symbols seen after one history. `total` is the sum of the entries' counts, and update and
// halve must change both together, since prices divide by it.
struct Ctx {
  std::vector<Entry> e;
  uint32_t total = 0;
};

// The symbols a lower order must not count: those a higher order offered.
class Exclusion {
 public:
  // Starts a new symbol's chain. Raising the stamp makes all old marks stale at once, without
  // clearing the array. It must run before the first add: stamp 0 equals the fill value of fresh
  // marks, so symbols would look excluded already.
  void begin() {
    ++stamp_;
    list_.clear();
  }
  bool has(uint32_t s) const { return s < marks_.size() && marks_[s] == stamp_; }
  void add(uint32_t s) {
    // Growth at least doubles, so rising symbol numbers do not cause a resize each time. New marks
    // are 0, which differs from any stamp after the first begin.
    if (s >= marks_.size()) marks_.resize(std::max<size_t>(s + 1, marks_.size() * 2), 0);
    if (marks_[s] == stamp_) return;
    marks_[s] = stamp_;
    list_.push_back(s);
  }
  const std::vector<uint32_t>& list() const { return list_; }

 private:
  std::vector<uint32_t> marks_;
  std::vector<uint32_t> list_;
  uint32_t stamp_ = 0;
};

// Maps a number of symbols to one of 8 classes: 1 to 4 each have their own, then 5-7, 8-15, 16-63
// and 64 or more. n must be at least 1, as 0 would give -1 and a wrong table index.
int bucket_n(uint32_t n) {
  if (n <= 4) return static_cast<int>(n) - 1;
  if (n <= 7) return 4;
  if (n <= 15) return 5;
  if (n <= 63) return 6;
  return 7;
}
int bucket_avg(uint32_t total, uint32_t n) {
  // Doubling keeps half steps apart in integer arithmetic. A total of 7 over 2 symbols gives 14 /
  // 2 = 7, class 4. n must not be 0.
  const uint32_t a2 = 2 * total / n;  // twice the mean count
  if (a2 <= 2) return 0;
  if (a2 <= 3) return 1;
  if (a2 <= 4) return 2;
  if (a2 <= 6) return 3;
  if (a2 <= 10) return 4;
  if (a2 <= 20) return 5;
  return 6;
}

// Escape probabilities estimated from what escapes in similar contexts did.
class SeeTable {
 public:
  explicit SeeTable(int orders) : m_(static_cast<size_t>(orders) * 8 * 7 * 2, BitModel(60)) {}
  BitModel& at(int order, uint32_t n, uint32_t total, bool prev_hit) {
    // A mixed-radix index over order, 8 symbol classes, 7 mean-count classes and the previous hit.
    // The factors must match the constructor's size, and `order` must be below the number of
    // orders given there.
    return m_[static_cast<size_t>(((order * 8 + bucket_n(n)) * 7 + bucket_avg(total, n)) * 2 +
                                  (prev_hit ? 1 : 0))];
  }

 private:
  std::vector<BitModel> m_;
};

// One level of a PPM chain: what coding `s` in `ctx` cost and whether it
// was found there.
struct LevelResult {
  bool coded = false;  // the context offered something, so a decision was coded
  bool found = false;
  double bits = 0;
  double escape_bits = 0;
};

class PPMCoder {
 public:
  // `orders` is the highest order used. The escape table gets one row more, because order 0 needs
  // one too.
  PPMCoder(Escape escape, bool exclusion, int orders, int count_limit)
      : escape_(escape), exclusion_(exclusion), see_(orders + 1), count_limit_(count_limit) {}

  Exclusion& excl() { return excl_; }

  // Codes `s` in `ctx` (a context of `order`), with the current exclusions.
  LevelResult code(const Ctx& ctx, uint32_t s, int order, bool prev_hit, Work& w) {
    // One pass gathers the number of symbols, their total and the count of `s` after exclusion;
    // the context's stored total cannot serve, as it still includes the excluded symbols.
    LevelResult r;
    uint32_t n = 0, total = 0, c = 0;
    size_t pos = 0;
    for (size_t k = 0; k < ctx.e.size(); ++k) {
      const Entry& en = ctx.e[k];
      if (exclusion_ && excl_.has(en.sym)) continue;
      ++n;
      total += en.cnt;
      if (en.sym == s) {
        c = en.cnt;
        pos = k + 1;
      }
    }
    // When the context has nothing left to offer, a decoder knows it too, so the step to the next
    // order is free and no escape is coded.
    if (n == 0) return r;
    r.coded = true;
    r.found = c > 0;
    // Models a decoder's linear scan: it stops at the symbol when found and runs through all
    // entries otherwise.
    w.scanned += r.found ? pos : ctx.e.size();
    r.bits = price(n, total, c, order, prev_hit, w, r.escape_bits);
    // After an escape the decoder knows that none of these symbols was meant, so lower orders can
    // share out their probability among the rest. A found symbol ends the chain, so nothing need
    // be added then.
    if (!r.found && exclusion_)
      for (const Entry& en : ctx.e) excl_.add(en.sym);
    return r;
  }

  // Prices a symbol of count c (0: escape) among n symbols of total `total`.
  double price(uint32_t n, uint32_t total, uint32_t c, int order, bool prev_hit, Work& w,
               double& escape_bits) {
    // Take two symbols with counts 4 and 2, so n = 2 and total = 6. PPMC gives them 4/8 and 2/8
    // and the escape 2/8; PPMD gives 7/12, 3/12 and 2/12. Either way the shares add up to one.
    switch (escape_) {
      case Escape::PPMC:
        ++w.symbols;
        if (c == 0) return escape_bits = bits_of(n, total + n);
        return bits_of(c, total + n);
      case Escape::PPMD:
        ++w.symbols;
        if (c == 0) return escape_bits = bits_of(n, 2ull * total);
        return bits_of(2ull * c - 1, 2ull * total);
      case Escape::SEE: {
        // A binary escape decision, then (no escape) the symbol by its count.
        BitModel& m = see_.at(order, n, total, prev_hit);
        const double eb = m.code(c == 0 ? 1 : 0, w);
        if (c == 0) return escape_bits = eb;
        // With a single candidate, "no escape" already names the symbol: its count equals the
        // total, the second term is 0 bits and no further symbol is decoded.
        if (n > 1) ++w.symbols;
        return eb + bits_of(c, total);
      }
    }
    return 0;
  }

  // Counts `s` in `ctx`: one more, or a new entry.
  // `inc` is what one occurrence adds; a new entry starts at `init`.
  void update(Ctx& ctx, uint32_t s, uint32_t inc = 1, uint32_t init = 1) {
    for (size_t k = 0; k < ctx.e.size(); ++k) {
      if (ctx.e[k].sym != s) continue;
      ctx.e[k].cnt += inc;
      ctx.total += inc;
      // Keep the most frequent first, as a decoder's scan wants them.
      while (k > 0 && ctx.e[k - 1].cnt < ctx.e[k].cnt) {
        std::swap(ctx.e[k - 1], ctx.e[k]);
        --k;
      }
      // The check follows the move to the front, and halving keeps the relative order, so no entry
      // has to move afterwards.
      if (ctx.e[k].cnt >= static_cast<uint32_t>(count_limit_)) halve(ctx);
      return;
    }
    ctx.e.push_back({s, init});
    ctx.total += init;
  }

 private:
  static void halve(Ctx& ctx) {
    ctx.total = 0;
    for (Entry& en : ctx.e) {
      // Rounding up keeps each count at 1 or more, so an entry cannot end up present but
      // impossible to code. The total is summed again because the rounding makes it differ from
      // half the old one.
      en.cnt = (en.cnt + 1) / 2;
      ctx.total += en.cnt;
    }
  }

  Escape escape_;
  bool exclusion_;
  Exclusion excl_;
  SeeTable see_;
  int count_limit_;
};

using CtxMap = std::unordered_map<uint64_t, Ctx>;

// ---------------------------------------------------------------------------
// Spelling of new words: byte contexts inside the word, PPM or mixing.
// ---------------------------------------------------------------------------

constexpr uint32_t END_OF_WORD = 256;
// Stands for the history before the first byte. It lies outside the byte values and END_OF_WORD,
// so contexts at a word's start do not mix with those inside it.
constexpr uint32_t WORD_START = 257;

// Spells a word byte by byte with contexts that stop at the word's start; the statistics carry on
// from word to word. `order` can be at most 3, as code_symbol builds four keys.
class PPMSpeller {
 public:
  PPMSpeller(int order, Escape escape)
      : order_(order), ppm_(escape, true, order, 255), tables_(static_cast<size_t>(order) + 1) {}

  double spell(std::string_view key, Work& w) {
    double b = 0;
    uint32_t h1 = WORD_START, h2 = WORD_START, h3 = WORD_START;
    // The loop runs one step past the last byte to code END_OF_WORD, which tells a decoder where
    // to stop. An empty key costs just that one symbol.
    for (size_t i = 0; i <= key.size(); ++i) {
      const uint32_t s = i < key.size() ? static_cast<unsigned char>(key[i]) : END_OF_WORD;
      b += code_symbol(s, h1, h2, h3, w);
      h3 = h2;
      h2 = h1;
      h1 = s;
    }
    return b;
  }
  uint64_t contexts() const {
    uint64_t n = 0;
    for (const auto& t : tables_) n += t.size();
    return n;
  }
  uint64_t entries() const {
    uint64_t n = 0;
    for (const auto& t : tables_)
      for (const auto& [k, c] : t) n += c.e.size();
    return n;
  }

 private:
  double code_symbol(uint32_t s, uint32_t h1, uint32_t h2, uint32_t h3, Work& w) {
    // Exclusions hold for one symbol, so they are dropped before its chain starts.
    ppm_.excl().begin();
    double b = 0;
    int found_at = -1;
    std::array<uint64_t, 4> keys{hash_ctx(0, 0), hash_ctx(1, h1), hash_ctx(2, h1, h2),
                                 hash_ctx(3, h1, h2, h3)};
    for (int o = order_; o >= 0; --o) {
      auto it = tables_[static_cast<size_t>(o)].find(keys[static_cast<size_t>(o)]);
      if (o > 0) ++w.lookups;
      if (it == tables_[static_cast<size_t>(o)].end()) continue;
      const LevelResult r = ppm_.code(it->second, s, o, prev_hit_, w);
      b += r.bits;
      if (r.found) {
        found_at = o;
        break;
      }
    }
    if (found_at < 0) {
      // Order -1: every byte value and the end, less those already offered.
      const auto left = static_cast<uint32_t>(257 - ppm_.excl().list().size());
      // Bytes and the end make 257 symbols, and each order that escaped has put its own on the
      // exclusion list. If they offered 7 different ones, each of the 250 left costs log2(250),
      // about 7.97 bits. `s` itself was not offered, so at least one is left.
      b += bits_of(1, left);
      ++w.symbols;
    }
    prev_hit_ = found_at == order_;
    // Only the orders that were tried, down to the one that had the symbol, learn it; lower orders
    // keep counting what reaches them. With no hit all orders learn it, and operator[] creates the
    // missing contexts.
    for (int o = order_; o >= std::max(found_at, 0); --o)
      ppm_.update(tables_[static_cast<size_t>(o)][keys[static_cast<size_t>(o)]], s);
    return b;
  }

  int order_;
  PPMCoder ppm_;
  std::vector<CtxMap> tables_;
  bool prev_hit_ = false;
};

// Spelling by binary context mixing: each byte (and the end of the word)
// as nine binary decisions, a flag "the word ends here" and eight bits,
// each predicted from byte contexts of orders 0 to 4 and the word's prefix
// (with the previous one or two tokens too, when it spells words the word
// contexts escaped), mixed and refined.
class CMSpeller {
 public:
  // The size must stay a power of two, since slots are chosen by masking the hash. There is no
  // check value: contexts that fall on the same slot share its probability.
  static constexpr int TABLE_BITS = 20;
  static constexpr size_t TABLE_SIZE = size_t{1} << TABLE_BITS;

  // `word_contexts` adds the two inputs that join the word's prefix with the previous tokens. The
  // mixer has one input more than there are tables, for the constant bias.
  explicit CMSpeller(bool word_contexts)
      : inputs_(word_contexts ? 8 : 6),
        tables_(static_cast<size_t>(inputs_)),
        mixer_(inputs_ + 1, 256 * 3),
        apm1_(256 * 3),
        apm2_(65536) {
    // Slots start at even odds with an update count of 0, so the first bit seen moves them
    // furthest.
    for (auto& t : tables_) t.assign(TABLE_SIZE, uint32_t{PROB_ONE / 2} << 16);
  }
  // Counts 3 bytes a slot: 2 for the probability and 1 for the update count, though a slot here
  // occupies 4.
  uint64_t table_bytes() const { return static_cast<uint64_t>(inputs_) * TABLE_SIZE * 3; }

  // `h1`, `h2`: the previous tokens, for the word contexts.
  double spell(std::string_view key, uint64_t h1, uint64_t h2, Work& w) {
    // For a key of 3 bytes this prices 4 end flags and 24 bits, 28 decisions in all.
    double b = 0;
    uint32_t c1 = WORD_START, c2 = WORD_START, c3 = WORD_START, c4 = WORD_START;
    uint64_t prefix = 0;
    std::array<uint64_t, 8> ctx{};
    for (size_t i = 0; i <= key.size(); ++i) {
      const bool end = i == key.size();
      // The first context knows just the position, capped at 3. The differing leading numbers keep
      // the hashes apart, and the last two entries are filled in all cases but read only when
      // there are eight inputs.
      ctx[0] = hash_ctx(10, std::min<size_t>(i, 3));
      ctx[1] = hash_ctx(11, c1);
      ctx[2] = hash_ctx(12, c1, c2);
      ctx[3] = hash_ctx(13, c1, c2, c3);
      ctx[4] = hash_ctx(16, hash_ctx(13, c1, c2, c3), c4);
      ctx[5] = hash_ctx(14, prefix, i);
      ctx[6] = hash_ctx(17, prefix, h1);
      ctx[7] = hash_ctx(18, prefix, h1, h2);
      // A decoder finds each context's slots once a nibble.
      w.lookups += 2 * static_cast<uint64_t>(inputs_ - 1);
      // WORD_START is above 0x80 as well, so it has to be tested before the non-ASCII case.
      const int sel = c1 == WORD_START ? 2 : c1 >= 0x80 ? 1 : 0;
      b += code_bit(end ? 1 : 0, ctx, 0, sel, c1, w);
      if (end) break;
      const unsigned byte = static_cast<unsigned char>(key[i]);
      // The leading 1 marks how many bits are known, so 0 and 00 differ. For the bits 011... it
      // runs 1, 2, 5, 11. It is at most 255 when a bit is coded, and 0 stays free for the end
      // flag.
      uint32_t partial = 1;
      for (int k = 7; k >= 0; --k) {
        const int bit = (byte >> k) & 1;
        b += code_bit(bit, ctx, partial, sel, c1, w);
        partial = partial << 1 | static_cast<uint32_t>(bit);
      }
      c4 = c3;
      c3 = c2;
      c2 = c1;
      c1 = byte;
      prefix = hash_ctx(15, prefix, byte);
    }
    return b;
  }

 private:
  // `partial` is 0 for the end-of-word flag, else 1 followed by the bits of
  // the byte coded so far.
  double code_bit(int bit, const std::array<uint64_t, 8>& ctx, uint32_t partial, int sel,
                  uint32_t c1, Work& w) {
    std::array<int, 9> st{};
    std::array<uint32_t*, 8> slots{};
    for (int k = 0; k < inputs_; ++k) {
      const uint64_t h = mix64(ctx[static_cast<size_t>(k)] + partial * 0x9E3779B97F4A7C15ull);
      // The pointers stay valid for the update below because the tables keep their size after
      // construction, and each input has a table of its own, so no two pointers meet in one slot.
      slots[static_cast<size_t>(k)] = &tables_[static_cast<size_t>(k)][h & (TABLE_SIZE - 1)];
      st[static_cast<size_t>(k)] =
          stretch(to12(static_cast<int>(*slots[static_cast<size_t>(k)] >> 16)));
    }
    // A constant input lets the mixer learn a bias that does not depend on the contexts.
    st[static_cast<size_t>(inputs_)] = 256;
    const int pm = mixer_.mix(st.data(), static_cast<int>(partial & 0xFF) * 3 + sel, w);
    const int pa = apm1_.refine(pm, static_cast<int>(partial & 0xFF) * 3 + sel);
    const int pb = apm2_.refine(pm, static_cast<int>(((c1 & 0xFF) << 8) | (partial & 0xFF)));
    // The mixed value weighs half and each refinement a quarter: 2000, 2400 and 2200 give (4000 +
    // 2400 + 2200) / 4 = 2150. The clamp keeps both outcomes possible, so the cost stays finite.
    const int p = std::clamp((2 * pm + pa + pb) / 4, 1, 4095);
    const double cost = bit_cost(to16(p), bit);
    ++w.symbols;
    ++w.binary;
    // Learning follows the cost, as a decoder has the bit only then. These calls get nothing but
    // the bit, so they must directly follow the mix and refine calls of the same decision.
    mixer_.update(bit);
    apm1_.update(bit);
    apm2_.update(bit);
    for (int k = 0; k < inputs_; ++k) update_slot(*slots[static_cast<size_t>(k)], bit);
    return cost;
  }

  // A slot holds a 16-bit probability and a count of its updates: it adapts
  // by 1/(n+1.5) at first, then by 1/32.
  static void update_slot(uint32_t& slot, int bit) {
    static const std::array<int, 32> rate = [] {
      std::array<int, 32> r{};
      // This is 65536 / (n + 1.5) in whole numbers: 43690 for n = 0 and 2080 for n = 30, about
      // 1/31.5.
      for (int n = 0; n < 32; ++n) r[static_cast<size_t>(n)] = 2 * 65536 / (2 * n + 3);
      return r;
    }();
    int p = static_cast<int>(slot >> 16);
    const int n = static_cast<int>(slot & 0xFF);
    const int target = bit ? PROB_ONE - 1 : 0;
    // From 32768, a first bit of 0 moves p by 32768 * 43690 >> 16 = 21845, to 10923. The product
    // fits an int because the largest rate applies only at the middle start value; the next one,
    // 26214, fits even with the full 16-bit range.
    p += (target - p) * rate[static_cast<size_t>(n)] >> 16;
    // The count stops at 30, which keeps it inside the rate table and the adaptation from slowing
    // further.
    slot = static_cast<uint32_t>(p) << 16 | static_cast<uint32_t>(std::min(n + 1, 30));
  }

  int inputs_;
  std::vector<std::vector<uint32_t>> tables_;
  Mixer mixer_;
  APM apm1_;
  APM apm2_;
};

// ---------------------------------------------------------------------------
// The word model
// ---------------------------------------------------------------------------

constexpr int KIND_SPACE = 0, KIND_EMPTY = 1, KIND_NEWLINE = 2, KIND_OTHER = 3;

// The three common spacings need no more than their kind. KIND_OTHER tells the coder that the
// exact bytes must follow through code_spacing.
int kind_of(std::string_view sp) {
  if (sp.size() == 1 && sp[0] == ' ') return KIND_SPACE;
  if (sp.empty()) return KIND_EMPTY;
  if (sp.size() == 1 && sp[0] == '\n') return KIND_NEWLINE;
  return KIND_OTHER;
}

// What the coder remembers of a dictionary word. The value 4 in the two last_ fields is a context
// of its own for "not met yet", which is why the kind and casing tables have five rows for it.
struct WordInfo {
  int32_t vocab_idx = -1;
  bool verbatim = false;    // coded in its own case (no casing code rebuilds it)
  bool has_casing = false;  // a casing code follows the word
  uint8_t last_casing = 4;  // 4: none yet
  uint8_t last_kind = 4;
  uint32_t count = 0;  // occurrences so far (order 0 over words alone)
};

// Repeats of whole runs of tokens.
class RunFinder {
 public:
  // Keeps a reference to `keys`, which must outlive the finder. Positions sharing a hash form a
  // chain from the newest to the oldest through prev_, ended by -1.
  RunFinder(const std::vector<uint64_t>& keys, int min_len)
      : keys_(keys), min_(min_len), prev_(keys.size(), -1) {}

  // The longest earlier run repeating the tokens from i (length, distance),
  // at least min_len long; enters i.
  std::pair<int32_t, int32_t> find_and_enter(int32_t i) {
    const auto n = static_cast<int32_t>(keys_.size());
    std::pair<int32_t, int32_t> best{0, 0};
    // Too few tokens are left for a run, so there is nothing to hash; such a position is not
    // entered either.
    if (i + min_ > n) return best;
    const uint64_t h = gram(i);
    auto it = head_.find(h);
    int32_t j = it == head_.end() ? -1 : it->second;
    // The chain is followed for at most 32 earlier positions, newest first, which bounds the time
    // on very repetitive text.
    for (int probes = 0; j >= 0 && probes < 32; j = prev_[static_cast<size_t>(j)], ++probes) {
      int32_t len = 0;
      // The earlier run may reach into the one being matched. For a b a b a b at i = 2, the match
      // from 0 runs to the end: length 4 at distance 2. A copy made token by token can reproduce
      // that.
      while (i + len < n &&
             keys_[static_cast<size_t>(j + len)] == keys_[static_cast<size_t>(i + len)])
        ++len;
      // The strict comparison keeps the first match of a given length, which is the nearest one.
      if (len > best.first) best = {len, i - j};
      if (len >= 4096) break;
    }
    enter(i, h);
    // The chain is picked by hash, but lengths are measured on the keys, so a hash collision can
    // leave a best run shorter than the minimum; that counts as no run.
    return best.first >= min_ ? best : std::pair<int32_t, int32_t>{0, 0};
  }
  void enter(int32_t i) {
    if (i + min_ <= static_cast<int32_t>(keys_.size())) enter(i, gram(i));
  }

 private:
  uint64_t gram(int32_t i) const {
    uint64_t h = 0;
    for (int k = 0; k < min_; ++k) h = mix64(h + keys_[static_cast<size_t>(i + k)]);
    return h;
  }
  void enter(int32_t i, uint64_t h) {
    // Positions must be entered once each and in rising order: entering one twice would link it to
    // itself.
    auto [it, fresh] = head_.try_emplace(h, i);
    if (!fresh) {
      prev_[static_cast<size_t>(i)] = it->second;
      it->second = i;
    }
  }
  const std::vector<uint64_t>& keys_;
  int min_;
  std::unordered_map<uint64_t, int32_t> head_;
  std::vector<int32_t> prev_;
};

// Holds the state of one pricing run: the context tables, the word dictionary, the token history
// and the small side models. References to the options and stats are kept, so both must outlive
// the coder.
class WordCoder {
 public:
  WordCoder(const brevix::Engine& engine, const WordOptions& opt, WordStats& stats)
      : engine_(engine),
        opt_(opt),
        stats_(stats),
        ppm_(opt.escape, opt.exclusion, 3, opt.count_limit),
        tables_(static_cast<size_t>(opt.max_order) + 1),
        spacing_ppm_(Escape::PPMD, true, 2, 255),
        spacing_tables_(3),
        spacing_len_(16),
        spacing_bytes_(256),
        seen_flag_(std::vector<BitModel>(4, BitModel(60))),
        new_word_(40),
        kind_(5 * 4, FreqModel(4)),
        casing_(6 * 2 * 5, FreqModel(4)),
        copy_flag_(16, BitModel(60)),
        copy_len_(FreqModel(32)),
        rep_(2, FreqModel(5)),
        slot_(2, FreqModel(64)),
        mixer_(5, 4 * 4 * 2),
        apm_(4 * 16 * 2) {
    // Exactly one speller exists. code_new picks whichever is there, and code_cm_word needs the
    // mixing one, which cm_words guarantees.
    if (opt.cm_spelling || opt.cm_words)
      cm_speller_ = std::make_unique<CMSpeller>(opt.cm_words);
    else
      ppm_speller_ = std::make_unique<PPMSpeller>(opt.spell_order, opt.escape);
  }

  Cost run(const TokenStream& ts) {
    const size_t n = ts.tokens.size();
    // Token identities for the copy search: word and spacing bytes.
    std::vector<uint64_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
      const std::string_view w = ts.word(i), sp = ts.spacing(i);
      // Runs are compared by these 64-bit hashes, not by the bytes. Taking in the spacing means a
      // copy reproduces the whitespace too.
      keys[i] = mix64(std::hash<std::string_view>()(w) * 31 + std::hash<std::string_view>()(sp) +
                      w.size());
    }
    std::unique_ptr<RunFinder> runs;
    if (opt_.min_copy > 0) runs = std::make_unique<RunFinder>(keys, opt_.min_copy);
    size_t i = 0;
    bool prev_copy = false;
    while (i < n) {
      if (runs) {
        const auto [len, dist] = runs->find_and_enter(static_cast<int32_t>(i));
        // At most 1 * 8 + 3 * 2 + 1 = 15, the last of the 16 flags.
        const int fctx =
            (prev_copy ? 1 : 0) * 8 + std::min(last_found_, 3) * 2 + (hist_known() ? 1 : 0);
        BitModel& flag = copy_flag_[static_cast<size_t>(fctx)];
        if (len > 0) {
          cost_.add(C_TAG, flag.code(1, cost_.work));
          code_copy(len, dist);
          for (int32_t k = 0; k < len; ++k) {
            // find_and_enter has already entered the first token of the run. The others are
            // entered here, so that later runs can start inside a copied one.
            if (k > 0) runs->enter(static_cast<int32_t>(i + static_cast<size_t>(k)));
            // Copied tokens go through the models as well, so the history is right for the token
            // after the copy.
            absorb(ts, i + static_cast<size_t>(k));
          }
          ++stats_.copies;
          stats_.copied_tokens += static_cast<uint64_t>(len);
          i += static_cast<size_t>(len);
          prev_copy = true;
          continue;
        }
        // With copies enabled, each token coded on its own pays for a flag saying that no copy
        // starts here.
        cost_.add(C_TAG, flag.code(0, cost_.work));
      }
      prev_copy = false;
      code_token(ts, i);
      ++i;
    }
    stats_.tokens = n;
    for (const auto& t : tables_) {
      stats_.contexts += t.size();
      for (const auto& [k, c] : t) stats_.entries += c.e.size();
    }
    if (ppm_speller_) {
      stats_.spell_contexts = ppm_speller_->contexts();
      stats_.spell_entries = ppm_speller_->entries();
    } else {
      stats_.fixed_bytes += cm_speller_->table_bytes();
    }
    stats_.dictionary_words = words_.size();
    // The keys counted here include the one-letter prefix word_id puts before each word.
    for (const auto& [k, id] : dict_) stats_.dictionary_bytes += k.size();
    return cost_;
  }

 private:
  bool hist_known() const { return have_hist_ >= 1; }

  // The word id of a token's word, made when first met.
  uint32_t word_id(std::string_view w, int& casing) {
    // Leaves the lower-case form in lower_, which code_cm_word and code_new read later for the
    // same token, so no other word_id call may come between them.
    casing = casing_of(w, opt_.unicode_case, lower_);
    key_.clear();
    // Casings that a code can rebuild share one id: "the", "The" and "THE" all have the key
    // "Lthe", while "tHe" gets "VtHe" and an entry of its own.
    if (casing == CASING_MIXED) {
      key_.push_back('V');
      key_.append(w);
    } else {
      key_.push_back('L');
      key_.append(lower_);
    }
    // Ids are handed out densely, so an id is also the word's index in words_. The push below must
    // therefore go with each new key.
    auto [it, fresh] = dict_.try_emplace(key_, static_cast<uint32_t>(words_.size()));
    if (fresh) {
      WordInfo info;
      info.verbatim = casing == CASING_MIXED;
      if (!info.verbatim) {
        // A word whose upper-case form equals its lower-case one, such as "123", has nothing to
        // choose, so it is never charged a casing code.
        info.has_casing = case_form(lower_, UPPER, opt_.unicode_case) != lower_;
        info.vocab_idx = engine_.vocab.find(lower_);
      }
      words_.push_back(info);
    }
    return it->second;
  }

  std::array<uint64_t, 4> context_keys() const {
    return {hash_ctx(0, 0), hash_ctx(1, h1_), hash_ctx(2, h1_, h2_), hash_ctx(3, h1_, h2_, h3_)};
  }
  // Early in the stream the history is shorter than max_order, so the chain starts at the longest
  // order that has real tokens behind it.
  int usable_order() const { return std::min(opt_.max_order, have_hist_); }

  void code_token(const TokenStream& ts, size_t i) {
    const std::string_view w = ts.word(i), sp = ts.spacing(i);
    int casing = 0;
    const uint32_t wid = word_id(w, casing);
    const int kind = kind_of(sp);
    // With joint_kind the symbol is the word together with its spacing kind, so the contexts
    // predict both in one step; otherwise the two low bits stay 0 and code_kind prices the kind
    // separately.
    const uint32_t sym = wid * 4 + static_cast<uint32_t>(opt_.joint_kind ? kind : 0);
    // Taken before anything is learned: learn moves the history on but must still update the
    // contexts this token was coded in.
    const auto keys = context_keys();
    const int top = usable_order();

    // Must come before code_mps, which may put its failed candidate on the list for the chain that
    // follows.
    ppm_.excl().begin();
    int found_at = -2;  // 3..0 an order, -1 a known word with a new kind, -2 a new word
    bool mps_done = false;
    if (opt_.mps_mix) mps_done = code_mps(sym, keys, top);
    if (!mps_done) {
      for (int o = top; o >= 1; --o) {
        if (!opt_.mps_mix) ++cost_.work.lookups;  // the binary decision looked them up
        auto it = tables_[static_cast<size_t>(o)].find(keys[static_cast<size_t>(o)]);
        if (it == tables_[static_cast<size_t>(o)].end()) continue;
        const LevelResult r = ppm_.code(it->second, sym, o, last_found_ >= o, cost_.work);
        if (r.found) {
          cost_.add(o >= 2 ? C_WORD_O2 : C_WORD_O1, r.bits);
          found_at = o;
          break;
        }
        if (r.coded) cost_.add(C_ESCAPE, r.bits);
      }
      if (found_at < 0)
        found_at = opt_.cm_words ? code_cm_word(wid, w, kind) : code_order0(sym, wid);
    } else {
      found_at = mps_order_;
    }
    // Slot 0 counts hits of orders 2 and 3 together, slot 1 order 1, slot 2 order 0, slot 3 known
    // words with a new kind and slot 4 new words.
    if (found_at >= 0 && found_at <= 2) ++stats_.found[2 - found_at];
    if (found_at == 3) ++stats_.found[0];
    if (found_at == -1) ++stats_.found[3];
    if (found_at == -2) ++stats_.found[4];
    if (found_at < 0) code_new(wid, w, kind, found_at == -1);
    last_found_ = std::max(found_at, 0);
    if (!opt_.joint_kind) code_kind(wid, kind);
    code_casing(wid, casing);
    if (kind == KIND_OTHER) code_spacing(sp, wid);
    // Runs after the kind, casing and spacing are priced, since it overwrites the word's last
    // casing and kind, which those prices use as context.
    learn(sym, wid, casing, kind, keys, top, found_at);
    note_word_end(w, sp);
  }

  // The binary "most probable word" decision: the highest order's most
  // frequent symbol, its probability mixed from every order and refined.
  // Returns true when it was the word; otherwise that candidate stays
  // excluded for the rest of the chain.
  bool code_mps(uint32_t sym, const std::array<uint64_t, 4>& keys, int top) {
    const Ctx* ctx[4] = {nullptr, nullptr, nullptr, nullptr};
    int hi = -1;
    for (int o = top; o >= 1; --o) {
      auto it = tables_[static_cast<size_t>(o)].find(keys[static_cast<size_t>(o)]);
      ++cost_.work.lookups;
      if (it != tables_[static_cast<size_t>(o)].end() && !it->second.e.empty()) {
        ctx[o] = &it->second;
        // The scan goes down from the top, so the first context found is the highest. The pointers
        // stay valid because nothing is inserted before they are last used.
        if (hi < 0) hi = o;
      }
    }
    if (hi < 0) return false;
    const uint32_t cand = ctx[hi]->e[0].sym;
    const uint32_t cand_cnt = ctx[hi]->e[0].cnt;
    std::array<int, 5> st{};
    for (int o = 1; o <= 3; ++o) {
      int p12 = 1;
      if (ctx[o] != nullptr) {
        uint32_t c = 0;
        for (const Entry& en : ctx[o]->e)
          if (en.sym == cand) c = en.cnt;
        const auto n = static_cast<uint32_t>(ctx[o]->e.size());
        // The candidate's share by the PPMC rule on a 12-bit scale: count 6 of total 7 with 2
        // symbols gives 4096 * 6 / 9 = 2730. An order without a context, or without the candidate,
        // goes in as 1, close to impossible.
        p12 = static_cast<int>(4096ull * c / (ctx[o]->total + n));
      }
      st[static_cast<size_t>(o - 1)] = stretch(std::clamp(p12, 1, 4095));
    }
    {
      const uint32_t c = cand < order0_.size() ? order0_[cand] : 0;
      // The added 1 keeps the divisor above zero while order 0 is still empty, as it can be when
      // copied tokens do not update it.
      const int p12 = static_cast<int>(4096ull * c / (order0_total_ + order0_n_ + 1));
      st[3] = stretch(std::clamp(p12, 1, 4095));
    }
    st[4] = 256;
    const auto nh = static_cast<uint32_t>(ctx[hi]->e.size());
    const int nb = nh == 1 ? 0 : nh == 2 ? 1 : nh <= 4 ? 2 : 3;
    // Picks the mixer's weights by order, number of symbols (1, 2, 3-4, 5 or more) and whether the
    // last token was found at least this high. The largest value is (3 * 4 + 3) * 2 + 1 = 31.
    const int set = ((hi * 4 + nb) * 2) + (last_found_ >= hi ? 1 : 0);
    const int pm = mixer_.mix(st.data(), set % (4 * 4 * 2), cost_.work);
    const int pa =
        apm_.refine(pm, ((hi * 16) + static_cast<int>(std::min<uint32_t>(cand_cnt, 15))) * 2 +
                            (last_found_ >= hi ? 1 : 0));
    // The refined probability gets three quarters of the weight, and the clamp keeps either answer
    // codable.
    const int p = std::clamp((pm + 3 * pa) / 4, 1, 4095);
    const int bit = sym == cand ? 1 : 0;
    cost_.add(C_MPS, bit_cost(to16(p), bit));
    ++cost_.work.symbols;
    ++cost_.work.binary;
    mixer_.update(bit);
    apm_.update(bit);
    if (bit) {
      ++stats_.mps_hits;
      mps_order_ = hi;
      return true;
    }
    // The decoder now knows that the word is not the candidate, so with exclusion on, the chain
    // leaves it out of its counts.
    ppm_.excl().add(cand);
    return false;
  }

  // A word no word context offered, spelled by the mixing speller with the
  // previous tokens among its contexts; then its spacing kind.
  int code_cm_word(uint32_t wid, std::string_view w, int kind) {
    WordInfo& info = words_[wid];
    if (has_cased_letter(w))
      cost_.add(C_CASING, verbatim_flag_.code(info.verbatim ? 1 : 0, cost_.work));
    const std::string_view key = info.verbatim ? w : std::string_view(lower_);
    cost_.add(C_WORD_CM, cm_speller_->spell(key, h1_, h2_, cost_.work));
    if (opt_.joint_kind) code_kind(wid, kind);
    // Returning 0 makes the caller skip code_new, and makes learn enter the word in each usable
    // order and in order 0, whether or not order 0 had it before.
    return 0;
  }

  // Order 0: every symbol the stream has coded so far, with the symbols the
  // higher orders offered excluded.
  int code_order0(uint32_t sym, uint32_t wid) {
    uint32_t n = order0_n_, total = order0_total_;
    if (opt_.order0_exclusion && opt_.exclusion) {
      for (uint32_t x : ppm_.excl().list()) {
        const uint32_t c = x < order0_.size() ? order0_[x] : 0;
        if (c > 0) {
          // n and total shrink together: with 50 symbols of total 200, excluding one of count 8
          // leaves 49 and 192. Symbols that order 0 has not counted must not be subtracted, or n
          // would fall too far.
          --n;
          total -= c;
        }
      }
    }
    const uint32_t c = sym < order0_.size() ? order0_[sym] : 0;
    if (n > 0) {
      double esc = 0;
      const double b = ppm_.price(n, total, c, 0, last_found_ >= 0, cost_.work, esc);
      if (c > 0) {
        cost_.add(C_WORD_O0, b);
        return 0;
      }
      cost_.add(C_ESCAPE, b);
    }
    // The word can be known though its symbol is not: with joint_kind it may have come with
    // another spacing kind, and without copy_updates it may have been met only in copies, which
    // raise the word's count but not order 0.
    const bool seen = words_[wid].count > 0;
    cost_.add(C_WORD_NEW, seen_flag_[0].code(seen ? 1 : 0, cost_.work));
    return seen ? -1 : -2;
  }

  // A symbol no context offered: a known word with a new spacing kind, or a
  // word new to the stream (a vocabulary index or a spelling); then its kind.
  void code_new(uint32_t wid, std::string_view w, int kind, bool seen) {
    WordInfo& info = words_[wid];
    if (seen) {
      // A known word costs its share of all tokens so far: 5 occurrences among 1000 tokens give
      // log2(200), about 7.64 bits.
      cost_.add(C_WORD_NEW, bits_of(info.count, words_total_));
      ++cost_.work.symbols;
    } else if (info.vocab_idx >= 0) {
      const auto v = static_cast<uint32_t>(info.vocab_idx) + 1;
      // The index is coded as a bit length and the bits below the leading one. Index 99 gives v =
      // 100 with b = 7, so symbol 9 and 6 raw bits. The added 1 keeps v above zero, for which
      // __builtin_clz is undefined. Symbols 0 and 1 announce a spelling.
      const int b = 32 - __builtin_clz(v);
      cost_.add(C_WORD_NEW, new_word_.code(2 + b, cost_.work) + (b - 1));
    } else {
      cost_.add(C_WORD_NEW, new_word_.code(info.verbatim ? 1 : 0, cost_.work));
      std::string_view key = w;
      if (!info.verbatim) key = lower_;
      // learn has not run yet, so h1_ and h2_ are still the tokens before this word.
      cost_.add(C_SPELLING, cm_speller_ ? cm_speller_->spell(key, h1_, h2_, cost_.work)
                                        : ppm_speller_->spell(key, cost_.work));
      ++stats_.spelled_words;
      stats_.spelled_bytes += key.size();
    }
    if (opt_.joint_kind) code_kind(wid, kind);
  }

  // The spacing kind on its own, by the word's last one and the previous
  // token's.
  void code_kind(uint32_t wid, int kind) {
    // The last kind runs from 0 to 4 and the previous token's from 0 to 3, which gives the 20
    // models of kind_.
    const int kctx = words_[wid].last_kind * 4 + prev_kind_;
    cost_.add(C_SPACING, kind_[static_cast<size_t>(kctx)].code(kind, cost_.work));
  }

  void code_casing(uint32_t wid, int casing) {
    WordInfo& info = words_[wid];
    if (!info.has_casing) return;
    int ctx = 0;
    if (opt_.casing_context)
      ctx = (prev_casing_ * 2 + (sentence_start_ ? 1 : 0)) * 5 + info.last_casing;
    cost_.add(C_CASING, casing_[static_cast<size_t>(ctx)].code(casing, cost_.work));
  }

  // A spacing other than one space, nothing or one line break: its id among
  // the spacings met so far, by the previous such spacing and the word, or
  // spelled when new.
  void code_spacing(std::string_view sp, uint32_t wid) {
    auto [it, fresh] =
        spacing_ids_.try_emplace(std::string(sp), static_cast<uint32_t>(spacing_ids_.size()));
    const uint32_t sid = it->second;
    // From a single shared context through the previous such spacing to that spacing with the
    // word. The spacing's own PPM coder keeps these exclusions apart from those of the words.
    const std::array<uint64_t, 3> keys{hash_ctx(0, 0), hash_ctx(1, prev_spacing_),
                                       hash_ctx(2, prev_spacing_, wid)};
    spacing_ppm_.excl().begin();
    int found_at = -1;
    for (int o = 2; o >= 0; --o) {
      ++cost_.work.lookups;
      auto f = spacing_tables_[static_cast<size_t>(o)].find(keys[static_cast<size_t>(o)]);
      if (f == spacing_tables_[static_cast<size_t>(o)].end()) continue;
      const LevelResult r = spacing_ppm_.code(f->second, sid, o, false, cost_.work);
      cost_.add(C_SPACING, r.bits);
      if (r.found) {
        found_at = o;
        break;
      }
    }
    // Also reached for a spacing met only inside copies: absorb gives it an id but enters it in no
    // context, so it is spelled here, length first and then its bytes.
    if (found_at < 0) {
      cost_.add(C_SPACING, code_number(spacing_len_, static_cast<uint32_t>(sp.size()), cost_.work));
      for (unsigned char c : sp) cost_.add(C_SPACING, spacing_bytes_.code(c, cost_.work));
    }
    for (int o = 2; o >= std::max(found_at, 0); --o)
      spacing_ppm_.update(spacing_tables_[static_cast<size_t>(o)][keys[static_cast<size_t>(o)]],
                          sid);
    prev_spacing_ = sid;
    (void)fresh;
  }

  void code_copy(int32_t len, int32_t dist) {
    cost_.add(C_COPY_LEN,
              code_number(copy_len_, static_cast<uint32_t>(len - opt_.min_copy), cost_.work));
    // Short copies, below twice the minimum length, have their own distance statistics. The length
    // is priced first, so a decoder knows it when it picks the model.
    const int bucket = len < 2 * opt_.min_copy ? 0 : 1;
    int r = 0;
    while (r < 4 && reps_[static_cast<size_t>(r)] != dist) ++r;
    cost_.add(C_COPY_DIST, rep_[static_cast<size_t>(bucket)].code(r, cost_.work));
    if (r == 4) {
      const auto d = static_cast<uint32_t>(dist);
      const int b = 32 - __builtin_clz(d);
      // Each power of two has two slots, told apart by the bit below the leading one, and the
      // remaining b - 2 bits are raw. Distance 100 has b = 7 and goes to slot 12 + 1 = 13 with 5
      // raw bits, as that slot covers 96 to 127.
      const int slot = b < 2 ? b : 2 * b - 2 + static_cast<int>((d >> (b - 2)) & 1);
      cost_.add(C_COPY_DIST,
                slot_[static_cast<size_t>(bucket)].code(slot, cost_.work) + (b > 2 ? b - 2 : 0));
      r = 3;
    }
    // Moves the distance to the front: {5, 9, 2, 7} becomes {2, 5, 9, 7} after 2, and a new
    // distance 4 gives {4, 5, 9, 2}, dropping the oldest.
    for (; r > 0; --r) reps_[static_cast<size_t>(r)] = reps_[static_cast<size_t>(r - 1)];
    reps_[0] = dist;
  }

  // A copied token: the models learn it as the decoder would (when copies
  // update them) and the history moves on.
  void absorb(const TokenStream& ts, size_t i) {
    const std::string_view w = ts.word(i), sp = ts.spacing(i);
    int casing = 0;
    const uint32_t wid = word_id(w, casing);
    const int kind = kind_of(sp);
    const uint32_t sym = wid * 4 + static_cast<uint32_t>(opt_.joint_kind ? kind : 0);
    if (opt_.copy_updates) {
      const auto keys = context_keys();
      const int top = usable_order();
      int found_at = -2;
      // Finds the order at which the token would have been coded, without charging bits, so that
      // learn updates the same orders as for a coded token.
      for (int o = top; o >= 1 && found_at < 0; --o) {
        ++cost_.work.lookups;
        auto it = tables_[static_cast<size_t>(o)].find(keys[static_cast<size_t>(o)]);
        if (it == tables_[static_cast<size_t>(o)].end()) continue;
        for (const Entry& en : it->second.e)
          if (en.sym == sym) found_at = o;
      }
      if (found_at < 0) found_at = (sym < order0_.size() && order0_[sym] > 0) ? 0 : -2;
      learn(sym, wid, casing, kind, keys, top, found_at);
    } else {
      // The contexts and order 0 stay as they are, but the word's count, last casing and kind and
      // the history must still move on.
      learn_word_only(wid, casing, kind);
    }
    if (kind == KIND_OTHER) {
      auto [it, fresh] =
          spacing_ids_.try_emplace(std::string(sp), static_cast<uint32_t>(spacing_ids_.size()));
      prev_spacing_ = it->second;
      (void)fresh;
    }
    // A copy counts as a hit at the highest order when the next decisions choose their contexts.
    last_found_ = 3;
    note_word_end(w, sp);
  }

  void learn_word_only(uint32_t wid, int casing, int kind) {
    WordInfo& info = words_[wid];
    if (info.has_casing) info.last_casing = static_cast<uint8_t>(casing);
    info.last_kind = static_cast<uint8_t>(kind);
    ++info.count;
    ++words_total_;
    h3_ = h2_;
    h2_ = h1_;
    // The kind goes into the history even without joint_kind. The added 1 keeps real tokens apart
    // from the 0 that stands for an empty history.
    h1_ = wid * 4 + static_cast<uint32_t>(kind) + 1;
    have_hist_ = std::min(have_hist_ + 1, 3);
  }

  void learn(uint32_t sym, uint32_t wid, int casing, int kind, const std::array<uint64_t, 4>& keys,
             int top, int found_at) {
    if (!opt_.inherit) {
      // Orders below the one that found the symbol are left alone, and those above it gain a new
      // entry. Order 0 lives in order0_, so the loop ends at 1.
      for (int o = top; o >= std::max(found_at, 1); --o)
        ppm_.update(tables_[static_cast<size_t>(o)][keys[static_cast<size_t>(o)]], sym);
    } else {
      learn_inheriting(sym, keys, top, found_at);
    }
    // Order 0 counts the times a symbol got this far down, not all its occurrences; a word found
    // by a higher order adds nothing here.
    if (found_at <= 0) {
      if (sym >= order0_.size()) order0_.resize(std::max<size_t>(sym + 1, order0_.size() * 2), 0);
      if (order0_[sym] == 0) ++order0_n_;
      ++order0_[sym];
      ++order0_total_;
    }
    learn_word_only(wid, casing, kind);
  }

  // Counts grow by 4 an occurrence, and a word new to a context starts
  // with 1 to 7 by how likely the order that found it made it (as PPMd
  // does): a word frequent below is not treated as a stranger above.
  void learn_inheriting(uint32_t sym, const std::array<uint64_t, 4>& keys, int top, int found_at) {
    constexpr uint32_t INC = 4;
    uint64_t f = 0, tf = 0, nf = 0;  // in units of INC
    // The count, total and number of symbols are read before the loop, because its last step
    // updates this very context.
    if (found_at >= 1) {
      const Ctx& c = tables_[static_cast<size_t>(found_at)][keys[static_cast<size_t>(found_at)]];
      for (const Entry& en : c.e)
        if (en.sym == sym) f = en.cnt;
      tf = c.total;
      nf = c.e.size();
    } else if (found_at == 0 && sym < order0_.size()) {
      f = INC * order0_[sym];
      tf = INC * uint64_t{order0_total_};
      nf = order0_n_;
    }
    for (int o = top; o >= std::max(found_at, 1); --o) {
      Ctx& c = tables_[static_cast<size_t>(o)][keys[static_cast<size_t>(o)]];
      uint32_t init = 1;
      if (o != found_at && f > 0) {
        // Estimates the weight of the other symbols in the lower context, with INC as a floor so
        // that the unsigned subtraction cannot wrap.
        const uint64_t s0 = tf > nf + f ? tf - nf - f + INC : INC;
        const uint64_t cf = 2 * f * (c.total + 6);
        const uint64_t sf = s0 + c.total;
        // For f = 8, tf = 20, nf = 3 and a context total of 10: s0 = 13, cf = 2 * 8 * 16 = 256 and
        // sf = 23. As 256 is not below 138 but is at least 207, the start is 4 + 1 = 5.
        init = cf < 6 * sf ? 1 + (cf > sf) + (cf >= 4 * sf)
                           : 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      }
      ppm_.update(c, sym, INC, init);
    }
  }

  void note_word_end(std::string_view w, std::string_view sp) {
    const bool ends_sentence =
        !w.empty() && (w.back() == '.' || w.back() == '!' || w.back() == '?');
    const bool paragraph = sp.find("\n\n") != std::string_view::npos;
    int casing = 4;
    if (has_cased_letter(w)) {
      std::string lower;
      const int c = casing_of(w, opt_.unicode_case, lower);
      casing = c < 0 ? 3 : c;
    }
    // A token with no cased letter that ends neither a sentence nor a paragraph leaves the state
    // untouched, so an opening quote after a full stop does not hide the sentence start from the
    // next word.
    if (casing != 4 || ends_sentence || paragraph) {
      sentence_start_ = ends_sentence || paragraph;
      if (casing != 4) prev_casing_ = casing;
      // 5 is the value for "no previous word in this sentence". It replaces the casing just noted,
      // so it has to come last.
      if (ends_sentence || paragraph) prev_casing_ = 5;
    }
    prev_kind_ = kind_of(sp);
  }

  const brevix::Engine& engine_;
  const WordOptions& opt_;
  WordStats& stats_;
  Cost cost_;
  PPMCoder ppm_;
  std::vector<CtxMap> tables_;
  // Counts indexed by symbol (word id * 4 + kind). order0_n_ is the number of nonzero counts and
  // order0_total_ their sum; learn changes all three together.
  std::vector<uint32_t> order0_;
  uint32_t order0_n_ = 0;
  uint32_t order0_total_ = 0;
  std::unordered_map<std::string, uint32_t> dict_;
  std::vector<WordInfo> words_;
  uint32_t words_total_ = 0;
  std::string key_, lower_;
  uint32_t h1_ = 0, h2_ = 0, h3_ = 0;
  int have_hist_ = 0;
  int last_found_ = 0;
  int mps_order_ = 0;
  int prev_kind_ = 0;
  // The stream starts in the same state as after the end of a sentence.
  int prev_casing_ = 5;
  bool sentence_start_ = true;
  uint32_t prev_spacing_ = 0xFFFFFFFF;
  PPMCoder spacing_ppm_;
  std::vector<CtxMap> spacing_tables_;
  std::unordered_map<std::string, uint32_t> spacing_ids_;
  FreqModel spacing_len_;
  FreqModel spacing_bytes_;
  std::vector<BitModel> seen_flag_;
  BitModel verbatim_flag_;
  FreqModel new_word_;
  std::vector<FreqModel> kind_;
  std::vector<FreqModel> casing_;
  std::vector<BitModel> copy_flag_;
  FreqModel copy_len_;
  std::vector<FreqModel> rep_;
  std::vector<FreqModel> slot_;
  std::array<int32_t, 4> reps_{{0, 0, 0, 0}};
  Mixer mixer_;
  APM apm_;
  std::unique_ptr<PPMSpeller> ppm_speller_;
  std::unique_ptr<CMSpeller> cm_speller_;
};

}  // namespace

Cost price_words(const brevix::Engine& engine, const TokenStream& tokens, const WordOptions& opt,
                 WordStats& stats) {
  // Cleared first because the coder adds to these numbers as it runs. The coder is new for each
  // call, so its models start empty and a price does not depend on earlier calls.
  stats = WordStats{};
  WordCoder coder(engine, opt, stats);
  return coder.run(tokens);
}

}  // namespace f2
