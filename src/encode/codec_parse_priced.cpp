// The priced parse behind the compression levels above the default.
//
// The stream grammar lets a writer code any token as its vocabulary entry
// (when a casing code rebuilds it), as a literal word, or inside a copy of
// any earlier run of tokens at any distance and of any length; a copy may
// even overlap the tokens it produces. The default parse takes the longest
// copy its search finds and codes everything else as the vocabulary allows.
// Here the choice is made by price: the models' current statistics give the
// cost in bits of every decision, and a shortest-path search over a window of
// tokens picks the cheapest sequence of units. Prices are taken afresh for
// every window from the models as coding left them, so they follow the text.
//
// Before the search the tokens may be recut where other tokens decode to the
// same bytes for less: most line breaks become tokens of their own, phrases
// that cost more than their words are coded as the words, and a long
// leading whitespace moves from the raw header into tokens (codec_recut.cpp;
// whether the whitespace is worth moving is priced here).
//
// The router needs no search of its own: every token drives it with the same
// expert whether it is coded as its vocabulary entry or copied, so the
// predicted expert at each position does not depend on the parse (a
// vocabulary word spelled as a literal is the exception, and the prices
// ignore it; the coder itself always follows the real router).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "codec_internal.h"
#include "primer_index.h"

namespace codec_internal {
namespace {

using codec_detail::MAX_LITERAL_LEN;

// Prices are in 1/64 bits.
using Price = uint32_t;
using PathCost = uint64_t;
constexpr double PRICE_SCALE = 64.0;
constexpr Price RAW_BIT_PRICE = 64;

// What each coded decision costs under the models as they stood when the
// prices were last taken.
class Prices {
 public:
  void take(const StreamModels& m) {
    take_model(m.tag_model, tag_);
    take_model(m.casing_model, casing_);
    take_model(m.expert_model, expert_);
    take_model(m.spacing_model, spacing_);
    take_model(m.char_model, char_);
    cheapest_char_ = *std::min_element(char_.begin(), char_.end());
    take_model(m.local_idx_bits, local_idx_bits_);
    take_model(m.dist_bits, dist_bits_);
    take_model(m.len_bits, len_bits_);
    take_model(m.char_len_bits, char_len_bits_);
  }

  // A vocabulary word and its casing, without the spacing.
  Price vocab_word(const WordInfo& info, int predicted_expert, int expert_size) const {
    const int expert = info.global_idx / expert_size;
    Price p =
        expert == predicted_expert ? tag_[TAG_PREDICTED] : tag_[TAG_OTHER_EXPERT] + expert_[expert];
    p += number(local_idx_bits_, info.global_idx % expert_size);
    if (info.has_casing) p += casing_[info.casing];
    return p;
  }

  // A literal word, without the spacing.
  Price literal_word(std::string_view w) const { return literal_word_head(w) + bytes(w); }
  // No more than literal_word(w), without reading its bytes.
  Price literal_word_floor(std::string_view w) const {
    return literal_word_head(w) + static_cast<Price>(w.size()) * cheapest_char_;
  }

  Price spacing(std::string_view sp) const {
    if (sp.size() == 1 && sp[0] == ' ') return spacing_[SPACING_ONE_SPACE];
    if (sp.empty()) return spacing_[SPACING_EMPTY];
    return spacing_[SPACING_LITERAL] + number(char_len_bits_, static_cast<int>(sp.size())) +
           bytes(sp);
  }

  Price back_reference_head() const { return tag_[TAG_BACK_REFERENCE]; }
  Price distance(int32_t dist) const { return number(dist_bits_, dist); }
  Price length(int32_t length) const { return number(len_bits_, length); }

 private:
  // log2(x) in 1/64 bits with ten more fractional bits, for every total a
  // model can reach (a model rescales above ADAPTIVE_TOTAL_LIMIT and keeps
  // every count at 1 or more): a price is then the difference of two
  // lookups, where taking a logarithm per symbol cost the short windows of
  // the high levels several percent of their time.
  static constexpr int LOG_EXTRA_BITS = 10;
  using LogTable = std::vector<uint32_t>;
  static const LogTable& log_table() {
    static const LogTable table = [] {
      LogTable t(static_cast<size_t>(ADAPTIVE_TOTAL_LIMIT) + 1, 0);
      for (size_t x = 1; x < t.size(); ++x)
        t[x] = static_cast<uint32_t>(std::lround(
            std::ldexp(PRICE_SCALE * std::log2(static_cast<double>(x)), LOG_EXTRA_BITS)));
      return t;
    }();
    return table;
  }

  Price literal_word_head(std::string_view w) const {
    return tag_[TAG_LITERAL] + number(char_len_bits_, static_cast<int>(w.size()));
  }

  static void take_model(const AdaptiveModel& model, std::vector<Price>& out) {
    out.resize(static_cast<size_t>(model.size()));
    const LogTable& log = log_table();
    constexpr uint32_t HALF = uint32_t{1} << (LOG_EXTRA_BITS - 1);
    const uint32_t log_total = log[static_cast<size_t>(model.total())] + HALF;
    for (size_t s = 0; s < out.size(); ++s)
      out[s] =
          (log_total - log[static_cast<size_t>(model.freq(static_cast<int>(s)))]) >> LOG_EXTRA_BITS;
  }

  // A number: its bit length as a symbol, then the bits below its leading 1.
  static Price number(const std::vector<Price>& bit_length_prices, int32_t val) {
    const int bits = std::bit_width(static_cast<uint32_t>(val));
    return bit_length_prices[static_cast<size_t>(bits)] +
           (bits > 1 ? static_cast<Price>(bits - 1) * RAW_BIT_PRICE : 0);
  }

  Price bytes(std::string_view s) const {
    Price p = 0;
    for (unsigned char c : s) p += char_[c];
    return p;
  }

  std::vector<Price> tag_, casing_, expert_, spacing_, char_;
  Price cheapest_char_ = 0;
  std::vector<Price> local_idx_bits_, dist_bits_, len_bits_, char_len_bits_;
};

// An earlier run that the tokens from some position repeat.
struct Match {
  int32_t length;
  int32_t dist;
};

// Finds earlier runs of tokens through three hash chains over the positions
// entered so far: on single tokens (for the nearest repeat of a token), on
// pairs (for the nearest repeat of two) and on triples (for longer runs,
// the only chain walked deeply: candidates that share three tokens are far
// fewer than those that share two, in prose and in texts of few distinct
// tokens alike). Chains reach back at most a fixed number of tokens, so
// memory stays bounded on huge texts.
class MatchFinder {
 public:
  MatchFinder(const std::vector<TokenKey>& keys, int32_t max_candidates, int32_t nice_length)
      : keys_(keys.data()),
        n_(static_cast<int32_t>(keys.size())),
        max_candidates_(max_candidates),
        nice_length_(nice_length) {
    const int history_bits = std::clamp(static_cast<int>(std::bit_width(static_cast<uint32_t>(n_))),
                                        1, MAX_HISTORY_BITS);
    history_ = int32_t{1} << history_bits;
    // A hash slot per two to four positions: a chain verifies its tokens, so
    // a shared slot costs a step along it, while four times the slots cost
    // 36 MB more on an 8 MiB frame (three tables) for 0.01% smaller output.
    const int table_bits = std::clamp(history_bits - 1, 10, MAX_TABLE_BITS);
    table_shift_ = 64 - table_bits;
    for (Chain& chain : chains_) {
      chain.head.assign(size_t{1} << table_bits, NONE);
      chain.prev.assign(static_cast<size_t>(history_), NONE);
    }
  }

  // The runs that repeat the tokens from `i`, each strictly longer and
  // farther back than the one before: for every length, the first run that
  // reaches it is the nearest found. Every position before `i` must have
  // been entered, and `i` must not.
  void find(int32_t i, std::vector<Match>& out) const {
    out.clear();
    int32_t best = 0;
    // The nearest repeat of one token, then of two, each with its length.
    for (int width = 1; width <= 2; ++width) {
      if (i + width > n_) return;
      const Chain& chain = chains_[width - 1];
      int probes = 0;
      for (int32_t j = chain.head[slot(i, width)]; reachable(i, j) && probes < NEAREST_PROBES;
           j = chain.prev[ring(j)], ++probes) {
        if (!starts_equal(j, i, width)) continue;
        const int32_t length = extend(j, i, width);
        if (length > best) {
          best = length;
          out.push_back({best, i - j});
        }
        break;
      }
      // A run that reaches the last token cannot be beaten.
      if (best >= nice_length_ || i + std::max(best, width) >= n_) return;
    }
    if (i + 3 > n_) return;
    const Chain& triples = chains_[2];
    int32_t examined = 0;
    for (int32_t j = triples.head[slot(i, 3)]; reachable(i, j) && examined < max_candidates_;
         j = triples.prev[ring(j)], ++examined) {
      if (best >= 3 && keys_[j + best] != keys_[i + best]) continue;
      if (!starts_equal(j, i, 3)) continue;
      const int32_t length = extend(j, i, 3);
      if (length <= best) continue;
      best = length;
      out.push_back({best, i - j});
      if (best >= nice_length_ || i + best >= n_) break;
    }
  }

  // Asks for the chain heads that find(i) and enter(i) will read: the
  // tables are far larger than the caches and each read lands at a random
  // place, so fetching them a few positions early hides most of the wait.
  void prefetch(int32_t i) const {
    for (int width = 1; width <= 3 && i + width <= n_; ++width)
      __builtin_prefetch(&chains_[width - 1].head[slot(i, width)]);
  }

  // Makes position `i` a candidate for later positions; positions are
  // entered in order.
  void enter(int32_t i) {
    for (int width = 1; width <= 3 && i + width <= n_; ++width) {
      Chain& chain = chains_[width - 1];
      const uint32_t s = slot(i, width);
      chain.prev[ring(i)] = chain.head[s];
      chain.head[s] = i;
    }
  }

 private:
  static constexpr int32_t NONE = -1;
  // About a million tokens back (some 5 MB of prose): copies from farther
  // back are rare, and each bit more doubles the three chains (12 MB more).
  static constexpr int MAX_HISTORY_BITS = 20;
  static constexpr int MAX_TABLE_BITS = 22;
  // Chain entries looked at for the nearest repeat: more only on hash
  // collisions.
  static constexpr int NEAREST_PROBES = 8;

  struct Chain {
    std::vector<int32_t> head;  // by hash slot: the newest position entered
    std::vector<int32_t> prev;  // by ring slot: the position entered before it
  };

  // The hash slot of the `width` tokens from `i`.
  uint32_t slot(int32_t i, int width) const {
    TokenKey h = keys_[i] * 0x9E3779B97F4A7C15ull;
    for (int k = 1; k < width; ++k) h = (h ^ (h >> 29) ^ keys_[i + k]) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>((h ^ (h >> 32)) * 0x9E3779B97F4A7C15ull >> table_shift_);
  }
  size_t ring(int32_t pos) const { return static_cast<size_t>(pos & (history_ - 1)); }
  // A chain entry is valid while its ring slot has not been reused.
  bool reachable(int32_t i, int32_t j) const { return j != NONE && i - j < history_; }

  bool starts_equal(int32_t j, int32_t i, int width) const {
    for (int k = 0; k < width; ++k)
      if (keys_[j + k] != keys_[i + k]) return false;
    return true;
  }

  // Length of the run at `j` that repeats the tokens at `i`, knowing that the
  // first `from` tokens agree; runs may overlap `i`.
  int32_t extend(int32_t j, int32_t i, int32_t from) const {
    int32_t length = from;
    while (i + length < n_ && keys_[j + length] == keys_[i + length]) ++length;
    return length;
  }

  const TokenKey* keys_;
  int32_t n_;
  int32_t max_candidates_;
  int32_t nice_length_;
  int32_t history_ = 1;
  int table_shift_ = 0;
  Chain chains_[3];  // on single tokens, pairs and triples
};

// One node of the shortest-path search: the cheapest way found to code the
// tokens of the window up to this position, and the last unit on it.
struct PathNode {
  static constexpr PathCost UNREACHED = std::numeric_limits<PathCost>::max();
  PathCost cost = UNREACHED;
  int32_t from = 0;      // window offset where the last unit starts
  int32_t dist = 0;      // 0 for a single token, else the copy's distance
  bool literal = false;  // a single token spelled as a literal
};

// A unit chosen by the search.
struct ChosenUnit {
  int32_t start;   // window offset
  int32_t length;  // tokens
  int32_t dist;    // 0 for a single token
  bool literal;
};

class PricedParser {
 public:
  // Codes the tokens of `keys` from `first` on; those before it (a
  // primer's) are only sources for copies.
  PricedParser(const std::vector<TokenKey>& keys, int32_t first, const TokenTable& table,
               UnitCoder& coder, int expert_size, const PricedParseSettings& settings,
               Price single_copy_surcharge)
      : keys_(keys),
        first_(first),
        table_(table),
        coder_(coder),
        expert_size_(expert_size),
        settings_(settings),
        single_copy_surcharge_(single_copy_surcharge),
        finder_(keys, settings.match_candidates, settings.nice_length),
        nodes_(static_cast<size_t>(settings.window + settings.lookahead) + 1),
        found_(static_cast<size_t>(settings.window + settings.lookahead)) {}

  // Codes every token. This is parse `parse` of `parses`, which the
  // progress reports count in.
  void run(int parse, int parses) {
    for (int32_t p = 0; p < first_; ++p) finder_.enter(p);
    searched_end_ = first_;
    const auto n = static_cast<int32_t>(keys_.size());
    int32_t i = first_;
    // The caller's interrupt check goes by the work done: at the high
    // levels a token costs many candidates, and counting units alone would
    // let seconds pass between checks.
    constexpr uint64_t WORK_BETWEEN_CHECKS = uint64_t{1} << 18;
    const uint64_t work_per_token = 1 + static_cast<uint64_t>(settings_.match_candidates);
    uint64_t work = 0;
    const int64_t coded = n - first_;
    while (i < n) {
      const int32_t next = parse_window(i, n);
      work += static_cast<uint64_t>(next - i) * work_per_token;
      if (work >= WORK_BETWEEN_CHECKS) {
        work = 0;
        report_tokens_coded(parse * coded + (next - first_), parses * coded);
        codec_detail::check_interrupt();
      }
      i = next;
    }
  }

 private:
  // The cheapest way to code one token on its own, given the predicted
  // expert, as (price, spelled as a literal).
  std::pair<Price, bool> single_price(TokenKey key, int predicted) const {
    const WordInfo& info = table_.info(word_id_of(key));
    const std::string_view word = table_.word(key);
    const Price spacing = prices_.spacing(table_.spacing(key));
    if (info.global_idx < 0) return {prices_.literal_word(word) + spacing, true};
    const Price vocab = prices_.vocab_word(info, predicted, expert_size_) + spacing;
    // Spelling a word that has an entry also feeds the router the literal
    // expert in place of the word's own, which the prices cannot follow, so
    // it has to save a clear margin. Most words are settled by the floor of
    // the spelling's price, without pricing each letter.
    constexpr Price SPELLING_MARGIN = 8 * RAW_BIT_PRICE;
    if (vocab <= prices_.literal_word_floor(word) + spacing + SPELLING_MARGIN)
      return {vocab, false};
    const Price literal = prices_.literal_word(word) + spacing;
    return vocab <= literal + SPELLING_MARGIN ? std::pair{vocab, false} : std::pair{literal, true};
  }

  // The price of a copy; a copy of one token also pays the surcharge.
  Price copy_price(int32_t dist, int32_t length) const {
    return prices_.back_reference_head() + prices_.distance(dist) + prices_.length(length) +
           (length == 1 ? single_copy_surcharge_ : 0);
  }

  // Finds the cheapest units for the tokens from `begin` on, looking
  // `window` tokens plus the lookahead ahead, codes those that start within
  // the window and returns where the next window starts.
  int32_t parse_window(int32_t begin, int32_t n) {
    const int32_t span = std::min(n - begin, settings_.window + settings_.lookahead);
    const int32_t commit_span = n - begin <= span ? span : settings_.window;
    prices_.take(coder_.models());
    RouterState router = coder_.router();
    int prev_expert = coder_.prev_expert();
    nodes_[0] = PathNode{0, 0, 0, false};
    for (int32_t k = 1; k <= span; ++k) nodes_[static_cast<size_t>(k)] = PathNode{};

    for (int32_t k = 0; k < span; ++k) {
      const int32_t pos = begin + k;
      const TokenKey key = keys_[static_cast<size_t>(pos)];
      const int predicted = router.predict(prev_expert);
      const int expert = table_.info(word_id_of(key)).expert;
      router.update(prev_expert, expert);
      prev_expert = expert;
      const PathCost here = nodes_[static_cast<size_t>(k)].cost;

      const auto [single, literal] = single_price(key, predicted);
      relax(k + 1, PathNode{here + single, k, 0, literal});

      const std::vector<Match>& matches = matches_at(pos);
      if (matches.empty()) continue;
      const Match longest = matches.back();
      if (longest.length >= settings_.nice_length) {
        // A long run is taken at once; the positions it covers are only
        // entered, never searched.
        code_path(begin, k, k);
        coder_.back_reference(longest.dist, longest.length, pos, keys_.data() + pos, table_);
        for (int32_t p = std::max(pos + 1, searched_end_); p < pos + longest.length; ++p)
          finder_.enter(p);
        searched_end_ = std::max(searched_end_, pos + longest.length);
        return pos + longest.length;
      }
      size_t m = 0;
      const int32_t max_length = std::min(longest.length, span - k);
      for (int32_t length = 1; length <= max_length; ++length) {
        while (matches[m].length < length) ++m;
        const int32_t dist = matches[m].dist;
        relax(k + length, PathNode{here + copy_price(dist, length), k, dist, false});
      }
    }
    return begin + code_path(begin, span, commit_span);
  }

  // The matches at `pos`, searched once: a window's lookahead is searched
  // again by the next window.
  const std::vector<Match>& matches_at(int32_t pos) {
    std::vector<Match>& slot = found_[static_cast<size_t>(pos) % found_.size()];
    if (pos >= searched_end_) {
      finder_.prefetch(pos + PREFETCH_AHEAD);
      finder_.find(pos, slot);
      finder_.enter(pos);
      searched_end_ = pos + 1;
    }
    return slot;
  }

  // Positions between asking for a position's chain heads and reading them.
  static constexpr int32_t PREFETCH_AHEAD = 4;

  void relax(int32_t to, const PathNode& candidate) {
    PathNode& node = nodes_[static_cast<size_t>(to)];
    if (candidate.cost < node.cost) node = candidate;
  }

  // Codes, in order, the cheapest units on the way to window offset `last`
  // that start before offset `commit`; returns the offset after them.
  int32_t code_path(int32_t begin, int32_t last, int32_t commit) {
    path_.clear();
    for (int32_t k = last; k > 0;) {
      const PathNode& node = nodes_[static_cast<size_t>(k)];
      path_.push_back({node.from, k - node.from, node.dist, node.literal});
      k = node.from;
    }
    int32_t coded = 0;
    for (auto unit = path_.rbegin(); unit != path_.rend() && unit->start < commit; ++unit) {
      code_unit(begin + unit->start, *unit);
      coded = unit->start + unit->length;
    }
    return coded;
  }

  void code_unit(int32_t pos, const ChosenUnit& unit) {
    if (unit.dist > 0) {
      coder_.back_reference(unit.dist, unit.length, pos, keys_.data() + pos, table_);
      return;
    }
    const TokenKey key = keys_[static_cast<size_t>(pos)];
    const WordInfo& info = table_.info(word_id_of(key));
    if (info.global_idx >= 0 && !unit.literal)
      coder_.vocab_word(info, table_.spacing(key));
    else
      coder_.literal_word(table_.word(key), table_.spacing(key));
  }

  const std::vector<TokenKey>& keys_;
  const int32_t first_;
  const TokenTable& table_;
  UnitCoder& coder_;
  const int expert_size_;
  const PricedParseSettings settings_;
  const Price single_copy_surcharge_;
  MatchFinder finder_;
  Prices prices_;
  std::vector<PathNode> nodes_;
  std::vector<std::vector<Match>> found_;  // by position, modulo its size
  int32_t searched_end_ = 0;               // positions before it are searched and entered
  std::vector<ChosenUnit> path_;
};

// Whether the leading whitespace costs less in tokens (empty literal words
// whose spacings hold it) than as raw bytes in the header, judged on its
// first bytes with the models a stream starts with: a few bytes cost less
// raw, any longer run far less in tokens.
bool leading_whitespace_costs_less_in_tokens(std::string_view ws, int expert_count) {
  constexpr size_t SAMPLE = 4096;
  const std::string_view sample = ws.substr(0, std::min(ws.size(), SAMPLE));
  StreamModels models(expert_count);
  Prices prices;
  prices.take(models);
  double bits = static_cast<double>(prices.literal_word("") + prices.spacing(sample)) / PRICE_SCALE;
  // The bytes as the adapting model codes them rather than at the prices of
  // the start (8 bits each).
  AdaptiveModel& chars = models.char_model;
  for (unsigned char c : sample) {
    bits += std::log2(static_cast<double>(chars.total()) / chars.freq(c)) - 8.0;
    chars.update(c);
  }
  return bits < 8.0 * static_cast<double>(sample.size());
}

}  // namespace

PackedANSStream code_tokens_priced(KeyedTokens& tokens, std::string_view text,
                                   const RouterState& start_router, int expert_size,
                                   const PricedParseSettings& settings,
                                   const codec_detail::Primer* primer,
                                   codec_detail::CompressReport* report) {
  if (tokens.leading_len > 0 &&
      leading_whitespace_costs_less_in_tokens(text.substr(0, tokens.leading_len), EXPERT_COUNT))
    leading_whitespace_to_tokens(tokens, text);
  split_costly_phrases(tokens, expert_size);
  cut_line_breaks(tokens);
  // The rewrites reserve room for more tokens than they add.
  tokens.keys.shrink_to_fit();
  if (tokens.keys.size() > static_cast<size_t>(INT32_MAX))
    throw std::length_error("brevix can pack at most 2147483647 tokens");
  // The parse runs over the primer's tokens and the text's as one list, so
  // that its match finder sees both; only the text's are coded.
  std::vector<TokenKey> primed_keys;
  if (primer != nullptr) {
    if (primer->index->keys.size() + tokens.keys.size() > static_cast<size_t>(INT32_MAX))
      throw std::length_error("brevix can pack at most 2147483647 tokens after a primer");
    primed_keys.reserve(primer->index->keys.size() + tokens.keys.size());
    primed_keys = primer->index->keys;
    primed_keys.insert(primed_keys.end(), tokens.keys.begin(), tokens.keys.end());
  }
  const std::vector<TokenKey>& keys = primer != nullptr ? primed_keys : tokens.keys;
  const auto first = static_cast<int32_t>(keys.size() - tokens.keys.size());
  // A copy of one token is charged more than its coded size: each one also
  // makes the next copies' tags and lengths cheaper at the expense of every
  // vocabulary word, which the prices of the moment cannot see, and on
  // prose the stream comes out smaller when they are rarer. How much rarer
  // varies with the text, so the parses try surcharges of half a bit and
  // then one bit, and the smaller stream is kept.
  constexpr Price SINGLE_COPY_SURCHARGES[] = {RAW_BIT_PRICE / 2, RAW_BIT_PRICE};
  const int parses =
      std::clamp(settings.parses, 1, static_cast<int>(std::size(SINGLE_COPY_SURCHARGES)));
  PackedANSStream best;
  size_t best_size = 0;
  codec_detail::CompressReport best_report;
  for (int p = 0; p < parses; ++p) {
    codec_detail::CompressReport trial_report;
    codec_detail::CompressReport* unit_report = report ? &trial_report : nullptr;
    UnitCoder coder = start_coder(start_router, expert_size, text.size(), primer, unit_report);
    PricedParser parser(keys, first, tokens.table, coder, expert_size, settings,
                        SINGLE_COPY_SURCHARGES[p]);
    parser.run(p, parses);
    PackedANSStream stream = coder.take_stream();
    const size_t size = parses == 1 ? 0 : stream.finalize().size();
    if (p == 0 || size < best_size) {
      best = std::move(stream);
      best_size = size;
      best_report = std::move(trial_report);
    }
  }
  if (report) {
    report->units = std::move(best_report.units);
    std::copy(std::begin(best_report.bits), std::end(best_report.bits), std::begin(report->bits));
  }
  return best;
}

}  // namespace codec_internal
