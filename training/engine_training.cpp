#include "engine_training.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "asset_loader.h"
#include "codec.h"
#include "little_endian.h"
#include "router.h"
#include "tokenizer.h"
#include "vocab.h"

namespace brevix {
namespace {

// Longer words are rare enough to cost little as literals, and long keys
// would slow the tokenizer's search for pieces of unknown words.
constexpr size_t MAX_ENTRY_LEN = 48;
// Samples are sampled in pieces of at most this many bytes, cut after a
// line where one ends close enough.
constexpr size_t PIECE_SIZE = 4096;
// The sampled text kept: the primer, the text the router is fitted to and
// the held-out text that decides on the English list all come from it.
constexpr uint64_t SAMPLED_TEXT_BYTES = 4u << 20;
// Held-out text coded to compare word lists.
constexpr uint64_t HELD_OUT_BYTES = 512u << 10;
// Candidate entries tracked before the rarest are dropped.
constexpr size_t MAX_COUNTED = size_t{1} << 22;
// Pieces counted between two runs of the caller's interrupt check: 256 KiB
// of sample text, a few milliseconds of counting.
constexpr size_t CHECK_EVERY_PIECES = 64;
// One piece in this many (by hash) is held out: its words are not counted,
// so coding it shows how a word list does on text it was not built from.
constexpr uint64_t HELD_OUT_ONE_IN = 16;

bool is_held_out(uint64_t piece_hash) { return piece_hash % HELD_OUT_ONE_IN == 0; }

// Estimated bits saved each time an entry codes a word instead of its
// spelling (about five bits a byte against an index of a dozen bits), and
// each time a phrase entry codes two words as one token.
int64_t gain_per_use(const std::string& key) {
  if (key.find(' ') != std::string::npos) return 8;
  return 5 * static_cast<int64_t>(key.size()) - 6;
}

uint64_t hash_of(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

bool has_token(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return !is_space_byte(static_cast<unsigned char>(c)); });
}

// Where a piece of at most `limit` bytes from `pos` ends: after the last
// line break in it, else after its last whitespace, else at the limit.
size_t piece_end(std::string_view text, size_t pos, size_t limit) {
  if (text.size() - pos <= limit) return text.size();
  const std::string_view slice = text.substr(pos, limit);
  size_t cut = slice.rfind('\n');
  if (cut == std::string_view::npos || cut < limit / 2) {
    for (cut = limit; cut > limit / 2; --cut)
      if (is_space_byte(static_cast<unsigned char>(slice[cut - 1]))) break;
    if (cut == limit / 2) return pos + limit;
    return pos + cut;
  }
  return pos + cut + 1;
}

// The parts of a word of mixed case as the tokenizer may cut it
// ("getElementById" -> get, Element, By, Id; "HTTPServer" -> HTTP, Server),
// each of one case form.
std::vector<std::string_view> case_parts(std::string_view w) {
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t k = 1; k < w.size(); ++k) {
    const bool lower_to_upper = !is_upper(w[k - 1]) && is_upper(w[k]);
    const bool acronym_end =
        is_upper(w[k - 1]) && is_upper(w[k]) && k + 1 < w.size() && is_lower(w[k + 1]);
    if (lower_to_upper || acronym_end) {
      parts.push_back(w.substr(start, k - start));
      start = k;
    }
  }
  parts.push_back(w.substr(start));
  return parts;
}

std::string lower_copy(std::string_view s) {
  std::string out;
  assign_lower(out, s);
  return out;
}

constexpr std::string_view STATS_MAGIC = "brevix-stats-1\n";

}  // namespace

void check_training_options(const EngineTrainingOptions& options) {
  if (options.max_words < 1 || options.max_words > MAX_TRAINED_WORDS)
    throw std::invalid_argument("words must lie between 1 and " +
                                std::to_string(MAX_TRAINED_WORDS) + ", got " +
                                std::to_string(options.max_words));
  if (options.primer_size > MAX_PRIMER_SIZE)
    throw std::invalid_argument("primer_size must lie between 0 and " +
                                std::to_string(MAX_PRIMER_SIZE) + ", got " +
                                std::to_string(options.primer_size));
}

void SampleStats::count(std::string key, uint64_t n) { counts_[std::move(key)] += n; }

void SampleStats::add(std::string_view sample) {
  size_t since_check = 0;
  for (size_t pos = 0; pos < sample.size();) {
    // Counting a large sample takes seconds: the caller's interrupt check
    // (Ctrl-C) runs every so many pieces, as the coder's does every so many
    // tokens. What was counted before it fired stays counted, bytes and all.
    if (++since_check == CHECK_EVERY_PIECES) {
      since_check = 0;
      codec_detail::check_interrupt();
    }
    const size_t end = piece_end(sample, pos, PIECE_SIZE);
    const std::string_view piece = sample.substr(pos, end - pos);
    pos = end;
    sample_bytes_ += piece.size();
    if (!has_token(piece)) continue;
    const uint64_t hash = hash_of(piece);
    if (!is_held_out(hash)) count_words(piece);
    keep_piece(hash, std::string(piece));
  }
}

// Counts the piece's words (and the parts of words of mixed case, which
// the tokenizer cuts at known entries) and its two-word phrases.
void SampleStats::count_words(std::string_view piece) {
  const TokenSpans spans = raw_token_spans(piece);
  const auto word_at = [&](size_t i) {
    const TokenSpan& t = spans.tokens[i];
    return piece.substr(t.start, t.word_len);
  };
  for (size_t i = 0; i < spans.tokens.size(); ++i) {
    const std::string_view w = word_at(i);
    if (w.size() > MAX_ENTRY_LEN) continue;
    if (get_casing(w) != CASING_MIXED) {
      count(lower_copy(w), 1);
    } else {
      for (std::string_view part : case_parts(w))
        if (get_casing(part) != CASING_MIXED) count(lower_copy(part), 1);
    }
    const TokenSpan& t = spans.tokens[i];
    const bool single_space = t.spacing_len == 1 && piece[t.start + t.word_len] == ' ';
    if (single_space && i + 1 < spans.tokens.size()) {
      const std::string_view phrase =
          piece.substr(t.start, t.word_len + 1 + spans.tokens[i + 1].word_len);
      if (phrase.size() <= MAX_ENTRY_LEN && get_casing(phrase) != CASING_MIXED)
        count(lower_copy(phrase), 1);
    }
  }
  if (counts_.size() > MAX_COUNTED) prune_counts();
}

// Keeps the pieces of lowest hash that fit in SAMPLED_TEXT_BYTES: a choice
// that does not depend on the order of the samples or on how they were
// split between statistics.
void SampleStats::keep_piece(uint64_t hash, std::string piece) {
  const size_t size = piece.size();
  if (!pieces_.try_emplace(hash, std::move(piece)).second) return;
  piece_bytes_ += size;
  while (piece_bytes_ > SAMPLED_TEXT_BYTES) {
    auto last = std::prev(pieces_.end());
    piece_bytes_ -= last->second.size();
    pieces_.erase(last);
  }
}

// Drops the rarest candidates, doubling the bar until half the room is free.
void SampleStats::prune_counts() {
  uint64_t bar = std::max<uint64_t>(1, pruned_below_);
  while (counts_.size() > MAX_COUNTED / 2) {
    std::erase_if(counts_, [bar](const auto& entry) { return entry.second <= bar; });
    pruned_below_ = bar;
    bar *= 2;
  }
}

void SampleStats::merge(const SampleStats& other) {
  sample_bytes_ += other.sample_bytes_;
  pruned_below_ = std::max(pruned_below_, other.pruned_below_);
  for (const auto& [key, n] : other.counts_) count(key, n);
  for (const auto& [hash, piece] : other.pieces_) keep_piece(hash, piece);
  if (counts_.size() > MAX_COUNTED) prune_counts();
}

// The magic line, the bytes counted and the pruning bar, the counts as
// (length, key, count) and the pieces as (length, text); numbers are 64-bit
// little-endian. Entries come in key order, so equal statistics give equal
// bytes.
std::string SampleStats::serialize() const {
  std::string out(STATS_MAGIC);
  put_le(out, sample_bytes_, 8);
  put_le(out, pruned_below_, 8);
  std::vector<const std::pair<const std::string, uint64_t>*> sorted;
  sorted.reserve(counts_.size());
  for (const auto& entry : counts_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  put_le(out, sorted.size(), 8);
  for (const auto* entry : sorted) {
    put_le(out, entry->first.size(), 8);
    out += entry->first;
    put_le(out, entry->second, 8);
  }
  put_le(out, pieces_.size(), 8);
  for (const auto& [hash, piece] : pieces_) {
    put_le(out, piece.size(), 8);
    out += piece;
  }
  return out;
}

SampleStats SampleStats::deserialize(std::string_view bytes) {
  LittleEndianReader in(bytes,
                        std::invalid_argument("training statistics are truncated or damaged"));
  if (in.take(std::min(bytes.size(), STATS_MAGIC.size())) != STATS_MAGIC)
    throw std::invalid_argument("not brevix training statistics");
  SampleStats stats;
  stats.sample_bytes_ = in.u64();
  stats.pruned_below_ = in.u64();
  const uint64_t keys = in.u64();
  for (uint64_t k = 0; k < keys; ++k) {
    const std::string_view key = in.take(in.u64());
    stats.count(std::string(key), in.u64());
  }
  const uint64_t pieces = in.u64();
  for (uint64_t k = 0; k < pieces; ++k) {
    const std::string_view piece = in.take(in.u64());
    stats.keep_piece(hash_of(piece), std::string(piece));
  }
  if (!in.at_end()) throw std::invalid_argument("training statistics end in unknown bytes");
  return stats;
}

namespace {

// The learned entries: the candidates that save the most bits, most
// frequent first, so the commonest get the shortest indexes.
std::vector<std::string> select_entries(const SampleStats& stats, uint32_t max_words) {
  struct Candidate {
    const std::string* key;
    uint64_t count;
    int64_t score;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, n] : stats.counts()) {
    if (n < 2) continue;
    const int64_t gain = gain_per_use(key);
    if (gain > 0) candidates.push_back({&key, n, gain * static_cast<int64_t>(n)});
  }
  const auto by_score = [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : *a.key < *b.key;
  };
  if (candidates.size() > max_words) {
    std::nth_element(candidates.begin(), candidates.begin() + max_words, candidates.end(),
                     by_score);
    candidates.resize(max_words);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.count != b.count ? a.count > b.count : *a.key < *b.key;
  });
  std::vector<std::string> entries;
  entries.reserve(candidates.size());
  for (const Candidate& c : candidates) entries.push_back(*c.key);
  return entries;
}

// Sampled pieces in hash order, joined into texts: the primer first, then
// the held-out text. A piece that does not end in whitespace is followed by
// a line break, so that pieces never join into one token.
struct SampledText {
  std::string primer;
  std::vector<std::string_view> held_out;
  std::string all;  // every sampled piece, for fitting the router
};

void append_piece(std::string& out, std::string_view piece) {
  out += piece;
  if (!is_space_byte(static_cast<unsigned char>(piece.back()))) out += '\n';
}

SampledText split_sampled_text(const SampleStats& stats, uint32_t primer_size) {
  SampledText text;
  uint64_t held_out_bytes = 0;
  for (const auto& [hash, piece] : stats.pieces()) {
    append_piece(text.all, piece);
    if (is_held_out(hash)) {
      if (held_out_bytes + piece.size() <= HELD_OUT_BYTES) {
        text.held_out.push_back(piece);
        held_out_bytes += piece.size();
      }
    } else if (text.primer.size() + piece.size() <= primer_size) {
      append_piece(text.primer, piece);
    }
  }
  return text;
}

// Counts the experts' transitions over the text from an all-ones matrix,
// then brings each row down to the sums the router works with by the
// router's own halving, so the matrix holds the proportions of the whole
// text rather than those of its last lines.
TransitionMatrix fit_router(const VocabTable& vocab, const VocabKeyIndex& key_index,
                            std::string_view text) {
  std::vector<std::vector<int64_t>> counts(EXPERT_COUNT, std::vector<int64_t>(EXPERT_COUNT, 1));
  const TokenSpans spans = tokenize_spans(text, vocab, key_index, false);
  int prev = 0;
  std::string word;
  for (const TokenSpan& t : spans.tokens) {
    word.assign(text.substr(t.start, t.word_len));
    const int expert = get_actual_expert(word, vocab);
    ++counts[static_cast<size_t>(prev)][static_cast<size_t>(expert)];
    prev = expert;
  }
  TransitionMatrix matrix(EXPERT_COUNT, std::vector<int>(EXPERT_COUNT));
  for (size_t r = 0; r < counts.size(); ++r) {
    std::vector<int64_t>& row = counts[r];
    // Scale into int range first; the halving below does the rest.
    const int64_t top = *std::max_element(row.begin(), row.end());
    const int64_t divisor = top / (1 << 20) + 1;
    for (size_t c = 0; c < row.size(); ++c)
      matrix[r][c] = static_cast<int>(std::max<int64_t>(1, row[c] / divisor));
    int64_t sum = 0;
    for (int cell : matrix[r]) sum += cell;
    while (router_rule::needs_halving(sum)) {
      router_rule::halve_row(matrix[r].data(), matrix[r].size());
      sum = 0;
      for (int cell : matrix[r]) sum += cell;
    }
  }
  return matrix;
}

std::string wordlist_text(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) {
    text += e;
    text += '\n';
  }
  return text;
}

EngineRef engine_for_wordlist(std::string wordlist, const SampledText& sampled) {
  std::ostream quiet(nullptr);
  VocabData vocab = partition_wordlist(std::move(wordlist), quiet);
  check_vocab(vocab);
  TransitionMatrix router;
  {
    const VocabTable table(vocab);
    const VocabKeyIndex key_index(table);
    router = fit_router(table, key_index, sampled.all);
  }
  if (sampled.primer.empty()) return make_engine(std::move(vocab), std::move(router));
  // The primer stream is written by the same engine without a primer.
  const EngineRef plain = make_engine(vocab, router);
  const std::vector<uint8_t> packed =
      compress_frame(*plain, sampled.primer, {FORMAT_1, DEFAULT_LEVEL});
  return make_engine(std::move(vocab), std::move(router),
                     std::string(packed.begin(), packed.end()));
}

uint64_t coded_size(const Engine& engine, const std::vector<std::string_view>& texts) {
  uint64_t total = 0;
  for (std::string_view text : texts)
    total += compress_frame(engine, text, {FORMAT_1, DEFAULT_LEVEL}).size();
  return total;
}

}  // namespace

EngineRef build_trained_engine(const SampleStats& stats, const EngineTrainingOptions& options) {
  check_training_options(options);
  if (!stats.has_tokens())
    throw std::invalid_argument("training needs sample text holding at least one word");
  const std::vector<std::string> entries = select_entries(stats, options.max_words);
  const SampledText sampled = split_sampled_text(stats, options.primer_size);
  std::string learned = wordlist_text(entries);
  using English = EngineTrainingOptions::English;
  if (options.english == English::NEVER) return engine_for_wordlist(std::move(learned), sampled);
  std::string merged = learned + embedded_wordlist();
  if (options.english == English::ALWAYS) return engine_for_wordlist(std::move(merged), sampled);

  // Too few samples to hold any out: the English list costs little where it
  // does not help, and covers words the samples did not show.
  if (sampled.held_out.empty()) return engine_for_wordlist(std::move(merged), sampled);
  EngineRef own = engine_for_wordlist(std::move(learned), sampled);
  EngineRef with_english = engine_for_wordlist(std::move(merged), sampled);
  return coded_size(*with_english, sampled.held_out) <= coded_size(*own, sampled.held_out)
             ? with_english
             : own;
}

EngineRef train_engine(const std::vector<std::string_view>& samples,
                       const EngineTrainingOptions& options) {
  check_training_options(options);
  SampleStats stats;
  for (std::string_view sample : samples) stats.add(sample);
  return build_trained_engine(stats, options);
}

}  // namespace brevix
