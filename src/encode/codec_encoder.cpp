// The compressor: tokens in, packed stream out. Levels up to the default
// parse greedily here, taking the longest copy the match finder offers;
// levels above it hand the tokens to the priced parse.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ans_encoder.h"
#include "codec.h"
#include "codec_internal.h"
#include "codec_match_finder.h"
#include "codec_primer.h"
#include "primer_index.h"
#include "tokenizer.h"
#include "varint.h"

using codec_detail::MAX_LITERAL_LEN;
using codec_detail::Primer;
using codec_internal::CandidateIndex;
using codec_internal::check_engine_shape;
using codec_internal::code_tokens_priced;
using codec_internal::find_best_token_match;
using codec_internal::key_tokens;
using codec_internal::KeyedTokens;
using codec_internal::PricedParseSettings;
using codec_internal::start_coder;
using codec_internal::TokenHistory;
using codec_internal::TokenKey;
using codec_internal::TokenTable;
using codec_internal::UnitCoder;
using codec_internal::word_id_of;
using codec_internal::WordInfo;

namespace {

// Back-reference search limits of the greedy parse.
constexpr int MATCH_WINDOW = 2000000;
constexpr int MATCH_GOOD_ENOUGH = 32;

// A literal word or spacing longer than the format can carry is spread over
// several tokens: a long word becomes pieces joined by empty spacings, and a
// long spacing continues in tokens with an empty word. The decoder rebuilds
// the same bytes from them without knowing.
void split_oversized_tokens(std::vector<TokenSpan>& tokens) {
  const auto oversized = [](const TokenSpan& t) {
    return t.word_len > static_cast<uint32_t>(MAX_LITERAL_LEN) ||
           t.spacing_len > static_cast<uint32_t>(MAX_LITERAL_LEN);
  };
  if (std::none_of(tokens.begin(), tokens.end(), oversized)) return;

  std::vector<TokenSpan> out;
  out.reserve(tokens.size() + 16);
  for (const TokenSpan& t : tokens) {
    if (!oversized(t)) {
      out.push_back(t);
      continue;
    }
    uint32_t pos = t.start;
    uint32_t word_left = t.word_len;
    while (word_left > static_cast<uint32_t>(MAX_LITERAL_LEN)) {
      out.push_back({pos, static_cast<uint32_t>(MAX_LITERAL_LEN), 0});
      pos += MAX_LITERAL_LEN;
      word_left -= MAX_LITERAL_LEN;
    }
    uint32_t spacing_left = t.spacing_len;
    do {
      const uint32_t n = std::min(spacing_left, static_cast<uint32_t>(MAX_LITERAL_LEN));
      out.push_back({pos, word_left, n});
      pos += word_left + n;
      word_left = 0;
      spacing_left -= n;
    } while (spacing_left > 0);
  }
  tokens = std::move(out);
}

// Where a marked copy could take its tokens from instead: any earlier run
// of the same tokens. One at a distance of another bit length moves a count
// of the distance model from one symbol to another, which is what mends a
// payload; the text and every other model stay as they were.
class CopySources final : public NumberAlternatives {
 public:
  CopySources(const TokenHistory& history, const AdaptiveModel& distance_model)
      : history_(history), distance_model_(distance_model) {}

  bool next_value(uint64_t note, uint32_t coded, uint32_t from, uint32_t& value) const override {
    const int32_t position = codec_internal::copy_note_position(note);
    const int32_t length = codec_internal::copy_note_length(note);
    const auto coded_bits = static_cast<int>(std::bit_width(coded));
    const uint32_t limit = std::min<uint32_t>(static_cast<uint32_t>(position) + 1,
                                              uint32_t{1} << PackedANSStream::SHORT_FIELD_BITS);
    for (uint32_t dist = std::max<uint32_t>(from, 2); dist < limit; ++dist) {
      if (static_cast<int>(std::bit_width(dist)) == coded_bits) {
        dist = (uint32_t{1} << coded_bits) - 1;  // skip the coded bit length
        continue;
      }
      if (same_run(position - static_cast<int32_t>(dist), position, length)) {
        value = dist;
        return true;
      }
    }
    return false;
  }

  const AdaptiveModel& start_model() const override { return distance_model_; }

  void poll() const override { codec_detail::check_interrupt(); }

 private:
  // A copy may overlap the tokens it produces, so the run at `source`
  // compares with the text's final tokens.
  bool same_run(int32_t source, int32_t position, int32_t length) const {
    for (int32_t k = 0; k < length; ++k)
      if (history_.at(source + k) != history_.at(position + k)) return false;
    return true;
  }

  const TokenHistory& history_;
  const AdaptiveModel& distance_model_;
};

// splitmix64 over `seed`: well-spread 32-bit start states, the same on
// every run.
uint64_t next_start_state(uint64_t& seed) {
  seed += 0x9E3779B97F4A7C15u;
  uint64_t z = seed;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  return (z & 0xFFFFFFFFu) | 1u;
}

// Codes the actions into a payload that decodes to the same values. The
// plain coder (start state 1) is used whenever its payload is sound. A
// faulty payload is first re-rolled from up to `rerolls` other start states,
// which changes every coded state but none of the decoded values; streams
// coded before faults were mended locally came out this way, and keep their
// bytes. The odds of that succeeding fall exponentially with the payload's
// length, so after those the fault is mended where it occurs, by a copy
// taking another source (see CopySources), in time linear in the payload.
// Only a stream with no such copy near a fault goes on re-rolling.
std::vector<uint8_t> finalize_sound_payload(PackedANSStream& stream,
                                            const NumberAlternatives& alternatives, int rerolls,
                                            uint64_t& initial_state, int& attempts, int& repairs) {
  constexpr int MAX_ATTEMPTS = 4096;
  uint64_t seed = 0x9E3779B97F4A7C15u;
  initial_state = 1;
  repairs = 0;
  for (attempts = 1; attempts <= rerolls + 1; ++attempts) {
    // Each attempt codes the payload again, up to its first fault: a long
    // one answers the caller's interrupt check between attempts.
    if (attempts > 1) codec_detail::check_interrupt();
    if (auto payload = stream.finalize_checked(initial_state)) return std::move(*payload);
    initial_state = next_start_state(seed);
  }
  initial_state = 1;
  for (; attempts <= MAX_ATTEMPTS; ++attempts) {
    codec_detail::check_interrupt();
    if (auto payload = stream.finalize_repaired(initial_state, alternatives, repairs))
      return std::move(*payload);
    initial_state = next_start_state(seed);
  }
  throw std::runtime_error("brevix could not produce a decodable stream for this text");
}

void append_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

KeyedTokens codec_internal::key_tokens(std::string_view text, const VocabTable& vocab,
                                       const VocabKeyIndex& key_index, const Primer* primer,
                                       uint64_t progress_end) {
  // Cutting the text into tokens takes about twice as long as numbering
  // them: it fills two thirds of the progress report's stretch.
  const uint64_t cut_end = progress_end / 3 * 2;
  TokenSpans spans = [&] {
    const codec_detail::ScopedProgressStretch cutting(0, cut_end);
    return tokenize_spans(text, vocab, key_index);
  }();
  split_oversized_tokens(spans.tokens);
  if (spans.tokens.size() > static_cast<size_t>(INT32_MAX) || spans.leading_len > INT32_MAX)
    throw std::length_error(
        "brevix can pack at most 2147483647 tokens and 2147483647 bytes of leading whitespace");
  KeyedTokens out{
      spans.leading_len, {}, TokenTable(vocab, primer ? &primer->index->table : nullptr)};
  out.keys.reserve(spans.tokens.size());
  const codec_detail::ScopedProgressStretch numbering(cut_end, progress_end);
  for (size_t i = 0; i < spans.tokens.size(); ++i) {
    if (i % codec_detail::INTERRUPT_CHECK_TOKENS == 0)
      codec_detail::report_progress_share(i, spans.tokens.size());
    const TokenSpan& t = spans.tokens[i];
    out.keys.push_back(out.table.key_of(text.substr(t.start, t.word_len),
                                        text.substr(t.start + t.word_len, t.spacing_len)));
  }
  return out;
}

namespace {

// Walks the tokens once, choosing each coded unit and recording its coded
// decisions: the longest copy found among the `max_chain` newest earlier
// starts of the word (the text's own, then the primer's), else the word
// itself.
PackedANSStream code_tokens(const KeyedTokens& tokens, const RouterState& start_router,
                            int expert_size, size_t text_size, int32_t max_chain,
                            const Primer* primer, codec_detail::CompressReport* report) {
  const std::vector<TokenKey>& keys = tokens.keys;
  const TokenTable& table = tokens.table;
  UnitCoder coder = start_coder(start_router, expert_size, text_size, primer, report);
  const auto n_tokens = static_cast<int32_t>(keys.size());
  TokenHistory history{nullptr, 0, keys.data(), n_tokens};
  if (primer != nullptr)
    history = {primer->index->keys.data(), static_cast<int32_t>(primer->index->keys.size()),
               keys.data(), n_tokens};
  CandidateIndex candidates(table.word_count(), table.base_word_count(),
                            primer ? &primer->index->candidates : nullptr, n_tokens, MATCH_WINDOW);

  int32_t i = 0;
  int32_t next_report = codec_internal::PROGRESS_REPORT_TOKENS;
  while (i < n_tokens) {
    if (i >= next_report) {
      codec_internal::report_tokens_coded(i, n_tokens);
      next_report = i + codec_internal::PROGRESS_REPORT_TOKENS;
    }
    const auto match = find_best_token_match(history, history.primed_count + i, candidates,
                                             MATCH_WINDOW, max_chain, MATCH_GOOD_ENOUGH);
    if (match) {
      coder.back_reference(match->dist, match->length, history.primed_count + i, keys.data() + i,
                           table);
      i += match->length;
      continue;
    }
    const WordInfo& info = table.info(word_id_of(keys[i]));
    if (info.global_idx >= 0)
      coder.vocab_word(info, table.spacing(keys[i]));
    else
      coder.literal_word(table.word(keys[i]), table.spacing(keys[i]));
    ++i;
  }
  return coder.take_stream();
}

// Levels up to the default parse greedily, examining at most this many
// earlier starts of a word for a copy; the default's 128 is the original
// compressor's search.
constexpr int32_t GREEDY_CHAIN_BY_LEVEL[] = {0, 8, 32, 128};
static_assert(std::size(GREEDY_CHAIN_BY_LEVEL) == codec_detail::DEFAULT_LEVEL + 1);

// Levels above the default use the priced parse, searching harder as they
// rise: candidates examined per position, the length of a copy taken at
// once, the window priced at once and its lookahead, and whole parses tried.
// Each level packs smaller than the one below it on the corpus's prose
// (`make bench-levels`). Level 4 prices long windows without lookahead, the
// cheapest parse that still reaches nearly all of the priced parse's gain;
// lookahead past a window's end, fresher prices (shorter windows) and more
// candidates buy the last few hundredths of a percent, and level 9 also
// tries a second parse. Up to level 8 a run of 32 tokens is taken at once:
// longer searches gained nothing on prose and took up to half again as
// long on logs and JSON, whose long repeats they extend over and over.
constexpr PricedParseSettings PRICED_BY_LEVEL[] = {
    {8, 32, 1024, 0, 1},    // 4
    {16, 32, 1024, 32, 1},  // 5
    {32, 32, 256, 32, 1},   // 6
    {32, 32, 64, 32, 1},    // 7
    {64, 32, 64, 32, 1},    // 8: the container's and the command line's default
    {128, 512, 32, 64, 2},  // 9
};
static_assert(std::size(PRICED_BY_LEVEL) == codec_detail::MAX_LEVEL - codec_detail::DEFAULT_LEVEL);

// The payload of `stream`, checked and if need be mended so that it decodes
// (see finalize_sound_payload); `coded_keys` are the tokens it codes.
std::vector<uint8_t> sound_payload(PackedANSStream& stream, const std::vector<TokenKey>& coded_keys,
                                   const Primer* primer, int rerolls,
                                   codec_detail::CompressReport* report) {
  const TokenHistory history{primer ? primer->index->keys.data() : nullptr,
                             primer ? static_cast<int32_t>(primer->index->keys.size()) : 0,
                             coded_keys.data(), static_cast<int32_t>(coded_keys.size())};
  const codec_internal::StreamModels& start =
      primer ? primer->models : codec_internal::initial_stream_models();
  uint64_t initial_state = 1;
  int attempts = 1;
  int repairs = 0;
  std::vector<uint8_t> payload = finalize_sound_payload(
      stream, CopySources(history, start.dist_bits), rerolls, initial_state, attempts, repairs);
  if (report) {
    report->initial_state = initial_state;
    report->payload_attempts = attempts;
    report->payload_repairs = repairs;
  }
  return payload;
}

// The share of a compress call's time, in percent by level, that goes to
// tokenizing the text and numbering its words before the coding starts:
// from 40% at the greedy levels to 10% at level 9, measured on English prose
// (generated and the corpus's). Its progress report gives the tokenizing
// that share of the text's bytes and the coding the rest, so that a progress
// line moves at an even pace from the start rather than waiting at zero
// through the tokenizing, which takes seconds for a large text.
constexpr uint64_t TOKENIZING_PERCENT_BY_LEVEL[] = {0, 40, 40, 30, 25, 22, 22, 20, 20, 10};
static_assert(std::size(TOKENIZING_PERCENT_BY_LEVEL) == codec_detail::MAX_LEVEL + 1);

// The bytes of the progress report that tokenizing fills.
uint64_t progress_of_tokenizing(size_t text_size, int level) {
  return uint64_t{text_size} * TOKENIZING_PERCENT_BY_LEVEL[level] / 100;
}

std::vector<uint8_t> compress_impl(std::string_view text, const VocabTable& vocab,
                                   const VocabKeyIndex& key_index,
                                   const TransitionMatrix& initial_matrix,
                                   const RouterState& start_router, int expert_count,
                                   int expert_size, codec_detail::CompressReport* report,
                                   bool plain_payload, int level, const Primer* primer,
                                   int rerolls = codec_detail::REROLLS_BEFORE_MENDING) {
  codec_detail::check_level(level);
  if (text.empty()) return {};
  check_engine_shape(initial_matrix, expert_count, expert_size);
  if (primer != nullptr) codec_internal::build_primer_index(*primer, vocab);
  uint32_t leading_len = 0;
  // The coded tokens stay for a copy that has to take another source; the
  // table and the search state are dropped before the payload is built.
  std::vector<TokenKey> coded_keys;
  PackedANSStream stream;
  const uint64_t coding_from = progress_of_tokenizing(text.size(), level);
  {
    KeyedTokens tokens = key_tokens(text, vocab, key_index, primer, coding_from);
    codec_detail::report_progress(coding_from);
    const codec_detail::ScopedProgressStretch coding(coding_from, text.size());
    if (level <= codec_detail::DEFAULT_LEVEL)
      stream = code_tokens(tokens, start_router, expert_size, text.size(),
                           GREEDY_CHAIN_BY_LEVEL[level], primer, report);
    else
      stream = code_tokens_priced(tokens, text, start_router, expert_size,
                                  PRICED_BY_LEVEL[level - codec_detail::DEFAULT_LEVEL - 1], primer,
                                  report);
    // The priced parse may code other tokens than the tokenizer's.
    coded_keys = std::move(tokens.keys);
    leading_len = tokens.leading_len;
  }
  const size_t token_count = coded_keys.size();

  const std::vector<uint8_t> payload =
      plain_payload ? stream.finalize()
                    : sound_payload(stream, coded_keys, primer, rerolls, report);
  std::vector<uint8_t> result;
  result.reserve(payload.size() + leading_len + 16);
  append_bytes(result, encode_varint(token_count));
  append_bytes(result, encode_varint(leading_len));
  result.insert(result.end(), text.begin(), text.begin() + leading_len);
  append_bytes(result, payload);
  return result;
}

}  // namespace

std::vector<uint8_t> codec_detail::compress_stream(const CodecSetup& setup,
                                                   const VocabKeyIndex& keys, std::string_view text,
                                                   int level) {
  return compress_impl(text, setup.vocab, keys, setup.router, setup.start_router,
                       setup.vocab.expert_count(), setup.vocab.expert_size(), nullptr, false, level,
                       setup.primer);
}

std::vector<uint8_t> codec_detail::compress_stream_with_report(const CodecSetup& setup,
                                                               const VocabKeyIndex& keys,
                                                               std::string_view text,
                                                               CompressReport& report, int level,
                                                               bool plain_payload, int rerolls) {
  report = CompressReport{};
  return compress_impl(text, setup.vocab, keys, setup.router, setup.start_router,
                       setup.vocab.expert_count(), setup.vocab.expert_size(), &report,
                       plain_payload, level, setup.primer, std::max(rerolls, 0));
}
