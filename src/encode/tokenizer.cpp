#include "tokenizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codec.h"
#include "word_ids.h"

namespace {

// Words this short are never cut into pieces.
constexpr std::size_t MAX_UNSPLIT_WORD = 3;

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

  explicit PieceBounds(const VocabTable& keys) {
    resize(10);
    keys.for_each_key([this](std::string_view k, int) {
      longest_key_ = std::max(longest_key_, k.size());
      if (k.size() == 1) single_byte_key_[static_cast<unsigned char>(k[0])] = true;
      if (k.size() >= MIN_PIECE) add(prefix_of(k.data()), k.size());
    });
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

// Token slices keep 32-bit offsets.
void check_text_size(std::string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("brevix tokenizes texts below 4 GiB");
}

// Reads the raw tokens of a text one at a time, as slices; the text is
// below 4 GiB, so offsets fit 32 bits.
class RawTokenReader {
 public:
  // Reads the tokens of text[begin, end); whitespace at `begin` is the
  // leading whitespace.
  explicit RawTokenReader(std::string_view text, std::size_t begin = 0) : text_(text), pos_(begin) {
    while (pos_ < text_.size() && is_space_byte(byte(pos_))) ++pos_;
    leading_len_ = static_cast<uint32_t>(pos_ - begin);
  }

  uint32_t leading_len() const { return leading_len_; }

  bool next(TokenSpan& token) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    const std::size_t word_start = pos_;
    // Every byte here is a word byte or a symbol byte; the word is the
    // maximal run of its class, so punctuation never sticks to a word run.
    const bool word_run = is_word_byte(byte(pos_));
    while (pos_ < n) {
      const unsigned char b = byte(pos_);
      if (is_space_byte(b) || is_word_byte(b) != word_run) break;
      ++pos_;
    }
    const std::size_t space_start = pos_;
    while (pos_ < n && is_space_byte(byte(pos_))) ++pos_;
    token = {static_cast<uint32_t>(word_start), static_cast<uint32_t>(space_start - word_start),
             static_cast<uint32_t>(pos_ - space_start)};
    return true;
  }

 private:
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }

  std::string_view text_;
  std::size_t pos_;
  uint32_t leading_len_ = 0;
};

}  // namespace

TokenSpans raw_token_spans(std::string_view text) {
  check_text_size(text);
  RawTokenReader reader(text);
  TokenSpans result;
  result.leading_len = reader.leading_len();
  result.tokens.reserve(text.size() / 4 + 1);
  TokenSpan token;
  while (reader.next(token)) result.tokens.push_back(token);
  return result;
}

namespace {

std::string_view word_of(std::string_view text, const TokenSpan& t) {
  return text.substr(t.start, t.word_len);
}

bool single_space_after(std::string_view text, const TokenSpan& t) {
  return t.spacing_len == 1 && text[t.start + t.word_len] == ' ';
}

// Cuts the out-of-vocabulary word `w` (lower-case form `lower`) into pieces
// and appends their lengths to `piece_lens`. At each position the longest
// key of three or more bytes wins; bytes not covered by such a key are
// single-byte chunks, and adjacent single bytes that are not keys
// themselves are glued into one piece.
void cut_word(std::string_view w, std::string_view lower, const VocabTable& vocab,
              const PieceBounds& bounds, std::vector<uint32_t>& piece_lens) {
  const std::size_t n = w.size();
  std::size_t glue_len = 0;
  auto flush_glue = [&] {
    if (glue_len > 0) piece_lens.push_back(static_cast<uint32_t>(glue_len));
    glue_len = 0;
  };

  std::size_t p = 0;
  while (p < n) {
    const std::size_t remaining = n - p;
    std::size_t len = 0;
    if (remaining >= PieceBounds::MIN_PIECE) {
      for (std::size_t l = bounds.search_start(lower.data() + p, remaining);
           l >= PieceBounds::MIN_PIECE; --l) {
        if (vocab.contains(lower.substr(p, l))) {
          len = l;
          break;
        }
      }
    }
    if (len > 0) {
      flush_glue();
      piece_lens.push_back(static_cast<uint32_t>(len));
      p += len;
    } else if (bounds.is_single_byte_key(static_cast<unsigned char>(lower[p]))) {
      flush_glue();
      piece_lens.push_back(1);
      ++p;
    } else {
      ++glue_len;
      ++p;
    }
  }
  flush_glue();
}

}  // namespace

bool is_all_nonword(std::string_view s) {
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return is_word_byte(static_cast<unsigned char>(c)); });
}

namespace {

// Materializes token slices of `text` as (word, spacing) strings.
std::vector<Token> to_tokens(std::string_view text, const std::vector<TokenSpan>& spans) {
  std::vector<Token> tokens;
  tokens.reserve(spans.size());
  for (const TokenSpan& t : spans)
    tokens.emplace_back(text.substr(t.start, t.word_len),
                        text.substr(t.start + t.word_len, t.spacing_len));
  return tokens;
}

}  // namespace

TokenizedText raw_tokenize(const std::string& text) {
  check_text_size(text);
  const TokenSpans spans = raw_token_spans(text);
  return {text.substr(0, spans.leading_len), to_tokens(text, spans.tokens)};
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

struct VocabKeyIndex::Tables {
  static constexpr uint32_t NOT_A_COMPONENT = UINT32_MAX;

  explicit Tables(const VocabTable& vocab) : vocab_(vocab) {
    std::vector<uint32_t> ids;
    vocab.for_each_phrase_key([&](std::string_view key, int) {
      ids.clear();
      std::size_t from = 0;
      while (ids.size() <= 3) {
        const std::size_t space = key.find(' ', from);
        ids.push_back(component_id(std::string(key.substr(from, space - from))));
        if (space == std::string_view::npos) break;
        from = space + 1;
      }
      if (ids.size() == 2) two_word_phrases.insert(pair_of(ids[0], ids[1]));
      if (ids.size() == 3) three_word_phrases.insert({ids[0], ids[1], ids[2]});
    });
  }

  uint32_t find_component(const std::string& lower_word) const {
    const auto it = component_ids.find(lower_word);
    return it == component_ids.end() ? NOT_A_COMPONENT : it->second;
  }

  static uint64_t pair_of(uint32_t a, uint32_t b) { return uint64_t{a} << 32 | b; }

  struct TripleHash {
    size_t operator()(const std::array<uint32_t, 3>& t) const {
      return std::hash<uint64_t>{}(pair_of(t[0], t[1]) * 0x9E3779B97F4A7C15u ^ t[2]);
    }
  };

  bool is_phrase(uint32_t a, uint32_t b) const { return two_word_phrases.count(pair_of(a, b)) > 0; }
  bool is_phrase(uint32_t a, uint32_t b, uint32_t c) const {
    return three_word_phrases.count({a, b, c}) > 0;
  }

  // Only words outside the vocabulary are cut, so the bounds are gathered
  // the first time one is: a text of known words never pays for them.
  const PieceBounds& bounds() const {
    std::call_once(bounds_once_, [this] { bounds_.emplace(vocab_); });
    return *bounds_;
  }
  // The space-separated words of the keys of two and three words, numbered;
  // a phrase of raw words is a key exactly when their lower-case forms are
  // the components of one, in order.
  std::unordered_map<std::string, uint32_t> component_ids;
  std::unordered_set<uint64_t> two_word_phrases;
  std::unordered_set<std::array<uint32_t, 3>, TripleHash> three_word_phrases;

 private:
  VocabTable vocab_;  // shares the caller's arrays
  mutable std::once_flag bounds_once_;
  mutable std::optional<PieceBounds> bounds_;

  uint32_t component_id(const std::string& word) {
    return component_ids.try_emplace(word, static_cast<uint32_t>(component_ids.size()))
        .first->second;
  }
};

VocabKeyIndex::VocabKeyIndex(const VocabTable& vocab) : tables_(std::make_unique<Tables>(vocab)) {}
VocabKeyIndex::VocabKeyIndex(const VocabIndex& vocab_to_idx)
    : VocabKeyIndex(VocabTable(vocab_to_idx)) {}
VocabKeyIndex::~VocabKeyIndex() = default;
VocabKeyIndex::VocabKeyIndex(VocabKeyIndex&&) noexcept = default;
VocabKeyIndex& VocabKeyIndex::operator=(VocabKeyIndex&&) noexcept = default;

namespace {

// How one distinct raw word is tokenized, worked out once per text: texts
// repeat their words, and every decision below depends on the word alone.
struct WordPlan {
  static constexpr uint32_t UNCUT = UINT32_MAX;
  // Its lower-case form as a component of multi-word keys, if it is one.
  uint32_t component = VocabKeyIndex::Tables::NOT_A_COMPONENT;
  uint32_t first_piece = UNCUT;  // index into the piece lengths, if cut
  uint32_t piece_count = 0;
};

class WordPlanner {
 public:
  static constexpr uint32_t NO_PLAN = codec_internal::WordIds::ABSENT;

  WordPlanner(const VocabTable& vocab, const VocabKeyIndex::Tables& tables)
      : vocab_(vocab), tables_(tables) {}

  // The number of the plan of `w`, made on its first occurrence. Plans are
  // kept in a flat table, not a map of nodes: looking one up is the
  // tokenizer's most frequent step.
  uint32_t plan_id(std::string_view w) {
    const uint32_t hash = codec_internal::WordIds::hash_of(w);
    const uint32_t known = ids_.find(w, hash);
    if (known != NO_PLAN) return known;
    plans_.push_back(make_plan(w));
    return ids_.add(w, hash);
  }
  // Valid until the next new word is planned.
  const WordPlan& plan(uint32_t id) const { return plans_[id]; }
  uint32_t piece_len(uint32_t k) const { return piece_lens_[k]; }

 private:
  WordPlan make_plan(std::string_view w) {
    WordPlan plan;
    assign_lower(lower_, w);
    plan.component = tables_.find_component(lower_);
    // Known words, short words and punctuation runs pass through; a raw
    // word never holds a space.
    if (w.size() <= MAX_UNSPLIT_WORD || is_all_nonword(w) || vocab_.contains(lower_)) return plan;
    plan.first_piece = static_cast<uint32_t>(piece_lens_.size());
    cut_word(w, lower_, vocab_, tables_.bounds(), piece_lens_);
    plan.piece_count = static_cast<uint32_t>(piece_lens_.size()) - plan.first_piece;
    return plan;
  }

  const VocabTable& vocab_;
  const VocabKeyIndex::Tables& tables_;
  codec_internal::WordIds ids_;
  std::vector<WordPlan> plans_;  // by plan id
  std::vector<uint32_t> piece_lens_;
  std::string lower_;
};

}  // namespace

namespace {

// The raw tokens with a look-ahead of two, for the phrase pass, each with
// its word's plan: the phrase pass looks at a token up to three times, as
// the third, second and first of a possible phrase, and the plan's lookup is
// the dearest part of it.
class RawTokenWindow {
 public:
  RawTokenWindow(std::string_view text, std::size_t begin, WordPlanner& planner)
      : text_(text), reader_(text, begin), planner_(planner) {}
  uint32_t leading_len() const { return reader_.leading_len(); }

  // Token k places ahead of the current one (k <= 2), or null past the end.
  const TokenSpan* peek(std::size_t k) {
    while (count_ <= k) {
      const std::size_t slot = (first_ + count_) % ahead_.size();
      if (!reader_.next(ahead_[slot])) return nullptr;
      plans_[slot] = WordPlanner::NO_PLAN;
      ++count_;
    }
    return &ahead_[(first_ + k) % ahead_.size()];
  }
  // The plan of the word of token k, which peek(k) has returned; valid
  // until the next call.
  const WordPlan& plan(std::size_t k) {
    const std::size_t slot = (first_ + k) % ahead_.size();
    if (plans_[slot] == WordPlanner::NO_PLAN)
      plans_[slot] = planner_.plan_id(word_of(text_, ahead_[slot]));
    return planner_.plan(plans_[slot]);
  }
  void advance(std::size_t k) {
    first_ = (first_ + k) % ahead_.size();
    count_ -= k;
  }

 private:
  std::string_view text_;
  RawTokenReader reader_;
  WordPlanner& planner_;
  std::array<TokenSpan, 3> ahead_{};
  std::array<uint32_t, 3> plans_{};  // plan ids, NO_PLAN until looked up
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

namespace {

// Tokenizes text[begin, end) into `out`; returns the length of the leading
// whitespace at `begin`.
// `abandon`, when set by another thread, stops the work early (its result
// is then thrown away).
uint32_t tokenize_range(std::string_view text, std::size_t begin, std::size_t end,
                        const VocabTable& vocab, const VocabKeyIndex::Tables& tables,
                        std::vector<TokenSpan>& out, const std::atomic<bool>* abandon = nullptr) {
  out.reserve((end - begin) / 4 + 16);
  constexpr uint32_t NOT_A_COMPONENT = VocabKeyIndex::Tables::NOT_A_COMPONENT;
  WordPlanner planner(vocab, tables);
  RawTokenWindow raw(text.substr(0, end), begin, planner);

  // Tokenizing a large text takes seconds: the caller's interrupt check
  // (Ctrl-C) runs every so many tokens, as the coder's does, and a caller
  // showing progress sees it move (on the calling thread, whose range
  // stands for the text: the other half moves alongside).
  uint32_t since_check = 0;
  while (const TokenSpan* current = raw.peek(0)) {
    if (++since_check == codec_detail::INTERRUPT_CHECK_TOKENS) {
      since_check = 0;
      if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) break;
      codec_detail::report_progress_share(current->start - begin, end - begin);
      codec_detail::check_interrupt();
    }
    const TokenSpan token = *current;
    // A copy: planning the words after it may move the plans.
    const WordPlan plan = raw.plan(0);
    // Phrase pass: greedy from the left, three tokens before two, joining
    // only tokens separated by exactly one space so the join loses nothing.
    std::size_t taken = 0;
    const TokenSpan* second = nullptr;
    if (plan.component != NOT_A_COMPONENT && single_space_after(text, token) &&
        (second = raw.peek(1)) != nullptr) {
      const TokenSpan second_token = *second;
      const uint32_t second_id = raw.plan(1).component;
      if (second_id != NOT_A_COMPONENT) {
        const TokenSpan* third = nullptr;
        if (single_space_after(text, second_token) && (third = raw.peek(2)) != nullptr) {
          const uint32_t third_id = raw.plan(2).component;
          if (third_id != NOT_A_COMPONENT && tables.is_phrase(plan.component, second_id, third_id))
            taken = 3;
        }
        if (taken == 0 && tables.is_phrase(plan.component, second_id)) taken = 2;
      }
    }
    if (taken > 0) {
      // A phrase holds a space, so it is never cut.
      const TokenSpan last = *raw.peek(taken - 1);
      out.push_back({token.start, last.start + last.word_len - token.start, last.spacing_len});
      raw.advance(taken);
      continue;
    }
    if (plan.first_piece == WordPlan::UNCUT) {
      out.push_back(token);
    } else {
      // Pieces keep the word's own case and empty spacings; the last one
      // takes the word's spacing.
      uint32_t start = token.start;
      for (uint32_t k = 0; k < plan.piece_count; ++k) {
        const uint32_t len = planner.piece_len(plan.first_piece + k);
        const bool last = k + 1 == plan.piece_count;
        out.push_back({start, len, last ? token.spacing_len : 0});
        start += len;
      }
    }
    raw.advance(1);
  }
  return raw.leading_len();
}

// A place near the middle of the text where tokenizing can start afresh and
// give the same tokens as tokenizing from the start: the first byte after a
// whitespace run that is not a single space, so no phrase spans it. 0 when
// there is none in the second half.
std::size_t independent_split(std::string_view text) {
  for (std::size_t pos = text.size() / 2; pos + 1 < text.size(); ++pos) {
    if (!is_space_byte(static_cast<unsigned char>(text[pos]))) continue;
    std::size_t run_end = pos;
    while (run_end < text.size() && is_space_byte(static_cast<unsigned char>(text[run_end])))
      ++run_end;
    const bool single_space =
        run_end - pos == 1 && text[pos] == ' ' &&
        (pos == 0 || !is_space_byte(static_cast<unsigned char>(text[pos - 1])));
    if (!single_space && run_end < text.size()) return run_end;
    pos = run_end;
  }
  return 0;
}

}  // namespace

TokenSpans tokenize_spans(std::string_view text, const VocabTable& vocab,
                          const VocabKeyIndex& key_index, bool use_two_threads) {
  check_text_size(text);
  const VocabKeyIndex::Tables& tables = key_index.tables();
  TokenSpans result;
  // Large texts are tokenized as two independent halves on two threads.
  constexpr std::size_t PARALLEL_THRESHOLD = 1 << 20;
  const std::size_t split =
      use_two_threads && text.size() >= PARALLEL_THRESHOLD ? independent_split(text) : 0;
  if (split == 0) {
    result.leading_len = tokenize_range(text, 0, text.size(), vocab, tables, result.tokens);
    return result;
  }
  std::vector<TokenSpan> second_half;
  std::exception_ptr second_failure;
  std::atomic<bool> abandon{false};
  std::thread worker([&] {
    try {
      tokenize_range(text, split, text.size(), vocab, tables, second_half, &abandon);
    } catch (...) {
      second_failure = std::current_exception();
    }
  });
  try {
    result.leading_len = tokenize_range(text, 0, split, vocab, tables, result.tokens);
  } catch (...) {
    abandon = true;
    worker.join();
    throw;
  }
  worker.join();
  if (second_failure) std::rethrow_exception(second_failure);
  result.tokens.insert(result.tokens.end(), second_half.begin(), second_half.end());
  return result;
}

TokenSpans tokenize_spans(std::string_view text, const VocabIndex& vocab_to_idx,
                          const VocabKeyIndex& key_index, bool use_two_threads) {
  return tokenize_spans(text, VocabTable(vocab_to_idx), key_index, use_two_threads);
}

TokenizedText tokenize(const std::string& text, const VocabIndex& vocab_to_idx) {
  const VocabTable vocab(vocab_to_idx);
  const VocabKeyIndex key_index(vocab);
  const TokenSpans spans = tokenize_spans(text, vocab, key_index);
  return {text.substr(0, spans.leading_len), to_tokens(text, spans.tokens)};
}
