#include "codec.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ans.h"
#include "codec_internal.h"
#include "tokenizer.h"

using codec_detail::MAX_EXPERT_SIZE;
using codec_detail::MAX_LITERAL_LEN;
using codec_internal::code_tokens_priced;
using codec_internal::has_cased_letter;
using codec_internal::key_tokens;
using codec_internal::KeyedTokens;
using codec_internal::PricedParseSettings;
using codec_internal::SPACING_EMPTY;
using codec_internal::spacing_id_of;
using codec_internal::SPACING_ONE_SPACE;
using codec_internal::StreamModels;
using codec_internal::TAG_LITERAL;
using codec_internal::TAG_OTHER_EXPERT;
using codec_internal::TAG_PREDICTED;
using codec_internal::TokenKey;
using codec_internal::TokenTable;
using codec_internal::UnitCoder;
using codec_internal::word_id_of;
using codec_internal::WordInfo;

namespace {

// ---------------------------------------------------------------------------
// Shared by both directions
// ---------------------------------------------------------------------------

// Back-reference search limits of the greedy parse.
constexpr int MATCH_WINDOW = 2000000;
constexpr int MATCH_GOOD_ENOUGH = 32;

// Every stream starts from the same models. Building them costs more than
// coding a short message, so both sides copy them from one template into
// models kept per thread, whose storage the copy reuses.
StreamModels& fresh_stream_models() {
  thread_local StreamModels models(EXPERT_COUNT);
  models = codec_internal::initial_stream_models();
  return models;
}

// The router copy a stream starts from. Building it from the matrix (row
// sums, maxima, predictions) also costs more than a short message, and
// nearly every call passes the matrix of the call before, so the last one
// built is kept per thread and copied into storage kept per thread while
// the matrix is unchanged.
RouterState& fresh_router(const TransitionMatrix& matrix) {
  struct Built {
    TransitionMatrix matrix;
    std::optional<RouterState> router;
  };
  thread_local Built built;
  thread_local std::optional<RouterState> working;
  if (!built.router || built.matrix != matrix) {
    built.router.emplace(matrix);
    built.matrix = matrix;
  }
  if (working)
    *working = *built.router;
  else
    working.emplace(*built.router);
  return *working;
}

// The codec needs a square router of one row per expert, and every literal
// drives the router with the last expert.
void check_engine_shape(const TransitionMatrix& matrix, int expert_count, int expert_size) {
  if (expert_count != EXPERT_COUNT)
    throw std::invalid_argument("brevix needs exactly " + std::to_string(EXPERT_COUNT) +
                                " experts, got " + std::to_string(expert_count));
  if (expert_size < 1 || expert_size > MAX_EXPERT_SIZE)
    throw std::invalid_argument("brevix expert size must lie between 1 and 32768, got " +
                                std::to_string(expert_size));
  if (!is_square_matrix(matrix, expert_count))
    throw std::invalid_argument("brevix router state must have " + std::to_string(EXPERT_COUNT) +
                                " rows of " + std::to_string(EXPERT_COUNT) + " cells");
}

// ---------------------------------------------------------------------------
// Compressor
// ---------------------------------------------------------------------------

struct MatchResult {
  int32_t dist;
  int32_t length;
};

// The positions where coded units with one word started, oldest first, at
// most `max_len` of them, each with the spacing id of its token and the key
// of the token after it. Kept as parallel arrays so that a search can skip
// the many candidates whose first tokens differ in a tight loop.
class CandidateQueue {
 public:
  int32_t size() const { return end_ - begin_; }
  int32_t oldest_pos() const { return pos_array()[begin_]; }
  void pop_front() {
    ++begin_;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void push_back(int32_t pos, uint32_t spacing, TokenKey next, int32_t max_len) {
    if (size() >= max_len) pop_front();
    if (end_ == cap_) make_room();
    pos_array()[end_] = pos;
    spacing_array()[end_] = spacing;
    next_array()[end_] = next;
    ++end_;
  }

  // Entry k (begin() <= k < end()), oldest first.
  int32_t begin() const { return begin_; }
  int32_t end() const { return end_; }
  int32_t pos(int32_t k) const { return pos_array()[k]; }
  const uint32_t* spacings() const { return spacing_array(); }
  const TokenKey* nexts() const { return next_array(); }

 private:
  // One block holds the three arrays: next keys first (8-byte aligned), then
  // positions, then spacing ids. Most words occur only a few times, so
  // blocks start small.
  static constexpr int32_t ENTRY_BYTES = sizeof(TokenKey) + sizeof(int32_t) + sizeof(uint32_t);

  // The block is raw storage (new std::byte[] is suitably aligned), in which
  // the arrays' elements come into existence as they are written. A queue of
  // one entry keeps it inside the object: in texts of many distinct words
  // most words occur once, and a heap block each would cost more than the
  // word itself.
  std::byte* storage() const { return cap_ == 1 ? single_ : block_.get(); }
  TokenKey* next_array() const { return reinterpret_cast<TokenKey*>(storage()); }
  int32_t* pos_array() const { return reinterpret_cast<int32_t*>(next_array() + cap_); }
  uint32_t* spacing_array() const { return reinterpret_cast<uint32_t*>(pos_array() + cap_); }

  // Drops the entries before begin_, growing the block only when more than
  // half of it holds live entries.
  void make_room() {
    const int32_t live = size();
    const int32_t new_cap = cap_ == 0 ? 1 : (live * 2 > cap_ ? cap_ * 2 : cap_);
    if (new_cap == 1) {
      cap_ = 1;
      return;
    }
    std::unique_ptr<std::byte[]> block(new std::byte[static_cast<size_t>(new_cap) * ENTRY_BYTES]);
    const auto* old_next = next_array();
    const auto* old_pos = pos_array();
    const auto* old_spacing = spacing_array();
    auto* next = reinterpret_cast<TokenKey*>(block.get());
    auto* pos = reinterpret_cast<int32_t*>(next + new_cap);
    auto* spacing = reinterpret_cast<uint32_t*>(pos + new_cap);
    for (int32_t k = 0; k < live; ++k) {
      next[k] = old_next[begin_ + k];
      pos[k] = old_pos[begin_ + k];
      spacing[k] = old_spacing[begin_ + k];
    }
    block_ = std::move(block);
    cap_ = new_cap;
    begin_ = 0;
    end_ = live;
  }

  alignas(TokenKey) mutable std::byte single_[ENTRY_BYTES];
  std::unique_ptr<std::byte[]> block_;
  int32_t cap_ = 0;
  int32_t begin_ = 0;
  int32_t end_ = 0;
};

// Word id -> positions where a coded unit with that word started.
using LZCache = std::vector<CandidateQueue>;

// Finds the longest earlier run of tokens that repeats the tokens starting at
// `current_idx` (newest candidate first, so the nearest wins ties), then
// records `current_idx` under its word. At most `max_chain` of the newest
// candidates are examined.
std::optional<MatchResult> find_best_token_match(const std::vector<TokenKey>& tokens,
                                                 int32_t current_idx, LZCache& lz_cache,
                                                 int32_t max_window, int32_t max_chain,
                                                 int32_t good_enough_len) {
  int32_t best_len = 0;
  int32_t best_dist = 0;
  const int32_t start_search = std::max(current_idx - max_window, 0);
  const auto n_tokens = static_cast<int32_t>(tokens.size());
  const TokenKey* keys = tokens.data();
  const TokenKey* current = keys + current_idx;
  const uint32_t spacing = spacing_id_of(current[0]);
  const TokenKey next = current_idx + 1 < n_tokens ? current[1] : ~TokenKey{0};

  CandidateQueue& queue = lz_cache[word_id_of(current[0])];
  while (queue.size() > 0 && queue.oldest_pos() < start_search) queue.pop_front();
  const int32_t max_possible = n_tokens - current_idx;
  const int32_t stop = std::max(queue.begin(), queue.end() - max_chain);
  const uint32_t* spacings = queue.spacings();
  const TokenKey* nexts = queue.nexts();
  for (int32_t k = queue.end() - 1; k >= stop; --k) {
    // Every candidate shares the word; one that can beat best_len must also
    // match the spacing, then the next token, then the token at best_len.
    if (best_len == 0) {
      while (k >= stop && spacings[k] != spacing) --k;
    } else {
      while (k >= stop && (spacings[k] != spacing || nexts[k] != next)) --k;
    }
    if (k < stop) break;
    const int32_t j = queue.pos(k);
    const int32_t limit = std::min(max_possible, current_idx - j);
    if (limit <= best_len) continue;
    // The first token matches (same word and spacing) and the queue knows
    // the second, so the token array is read only from the third token on.
    int32_t length = 1;
    if (limit > 1 && nexts[k] == next) {
      if (best_len >= 2 && keys[j + best_len] != current[best_len]) continue;
      length = 2;
      while (length < limit && keys[j + length] == current[length]) ++length;
    }
    if (length > best_len) {
      best_len = length;
      best_dist = current_idx - j;
      if (best_len >= good_enough_len) break;
    }
  }
  queue.push_back(current_idx, spacing, next, max_chain);
  if (best_len > 0) return MatchResult{best_dist, best_len};
  return std::nullopt;
}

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

// Codes the actions into a payload that decodes to the same values. The
// plain coder (start state 1) is used whenever its payload is sound; a
// faulty one is re-rolled by starting from other states, which changes every
// coded state but none of the decoded values.
std::vector<uint8_t> finalize_sound_payload(const PackedANSStream& stream, uint64_t& initial_state,
                                            int& attempts) {
  constexpr int MAX_ATTEMPTS = 4096;
  uint64_t seed = 0x9E3779B97F4A7C15u;
  initial_state = 1;
  for (attempts = 1; attempts <= MAX_ATTEMPTS; ++attempts) {
    if (auto payload = stream.finalize_checked(initial_state)) return std::move(*payload);
    // splitmix64: well-spread 32-bit start states, the same on every run.
    seed += 0x9E3779B97F4A7C15u;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    initial_state = (z & 0xFFFFFFFFu) | 1u;
  }
  throw std::runtime_error("brevix could not produce a decodable stream for this text");
}

void append_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

KeyedTokens codec_internal::key_tokens(std::string_view text, const VocabIndex& vocab_to_idx,
                                       const VocabKeyIndex& key_index, int expert_size) {
  TokenSpans spans = tokenize_spans(text, vocab_to_idx, key_index);
  split_oversized_tokens(spans.tokens);
  if (spans.tokens.size() > static_cast<size_t>(INT32_MAX) || spans.leading_len > INT32_MAX)
    throw std::length_error(
        "brevix can pack at most 2147483647 tokens and 2147483647 bytes of leading whitespace");
  KeyedTokens out{spans.leading_len, {}, TokenTable(vocab_to_idx, expert_size)};
  out.keys.reserve(spans.tokens.size());
  for (const TokenSpan& t : spans.tokens)
    out.keys.push_back(out.table.key_of(text.substr(t.start, t.word_len),
                                        text.substr(t.start + t.word_len, t.spacing_len)));
  return out;
}

namespace {

// Walks the tokens once, choosing each coded unit and recording its coded
// decisions: the longest copy found among the `max_chain` newest earlier
// starts of the word, else the word itself.
PackedANSStream code_tokens(const KeyedTokens& tokens, const TransitionMatrix& initial_matrix,
                            int expert_count, int expert_size, size_t text_size, int32_t max_chain,
                            codec_detail::CompressReport* report) {
  const std::vector<TokenKey>& keys = tokens.keys;
  const TokenTable& table = tokens.table;
  UnitCoder coder(initial_matrix, expert_count, expert_size, text_size, report);
  LZCache lz_cache(table.word_count());
  const auto n_tokens = static_cast<int32_t>(keys.size());

  int32_t i = 0;
  while (i < n_tokens) {
    const auto match =
        find_best_token_match(keys, i, lz_cache, MATCH_WINDOW, max_chain, MATCH_GOOD_ENOUGH);
    if (match) {
      coder.back_reference(match->dist, match->length, keys.data() + i, table);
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
constexpr PricedParseSettings PRICED_BY_LEVEL[] = {
    {4, 32, 256, 0, 1},    // 4
    {8, 64, 128, 32, 1},   // 5
    {16, 64, 128, 64, 1},  // 6
    {32, 128, 64, 64, 1},  // 7
    {64, 256, 64, 64, 1},  // 8
    {64, 256, 64, 64, 2},  // 9
};
static_assert(std::size(PRICED_BY_LEVEL) == codec_detail::MAX_LEVEL - codec_detail::DEFAULT_LEVEL);

void check_level(int level) {
  if (level < codec_detail::MIN_LEVEL || level > codec_detail::MAX_LEVEL)
    throw std::invalid_argument(
        "brevix compression level must lie between " + std::to_string(codec_detail::MIN_LEVEL) +
        " and " + std::to_string(codec_detail::MAX_LEVEL) + ", got " + std::to_string(level));
}

std::vector<uint8_t> compress_impl(std::string_view text, const VocabIndex& vocab_to_idx,
                                   const VocabKeyIndex& key_index,
                                   const TransitionMatrix& initial_matrix, int expert_count,
                                   int expert_size, codec_detail::CompressReport* report,
                                   bool plain_payload, int level) {
  check_level(level);
  if (text.empty()) return {};
  check_engine_shape(initial_matrix, expert_count, expert_size);
  size_t token_count = 0;
  uint32_t leading_len = 0;
  PackedANSStream stream;
  {
    // The tokens and the search state are dropped before the payload is built.
    KeyedTokens tokens = key_tokens(text, vocab_to_idx, key_index, expert_size);
    if (level <= codec_detail::DEFAULT_LEVEL)
      stream = code_tokens(tokens, initial_matrix, expert_count, expert_size, text.size(),
                           GREEDY_CHAIN_BY_LEVEL[level], report);
    else
      stream = code_tokens_priced(tokens, text, initial_matrix, expert_count, expert_size,
                                  PRICED_BY_LEVEL[level - codec_detail::DEFAULT_LEVEL - 1], report);
    // The priced parse may code other tokens than the tokenizer's.
    token_count = tokens.keys.size();
    leading_len = tokens.leading_len;
  }

  uint64_t initial_state = 1;
  int attempts = 1;
  const std::vector<uint8_t> payload =
      plain_payload ? stream.finalize() : finalize_sound_payload(stream, initial_state, attempts);
  if (report) {
    report->initial_state = initial_state;
    report->payload_attempts = attempts;
  }
  std::vector<uint8_t> result;
  result.reserve(payload.size() + leading_len + 16);
  append_bytes(result, encode_varint(token_count));
  append_bytes(result, encode_varint(leading_len));
  result.insert(result.end(), text.begin(), text.begin() + leading_len);
  append_bytes(result, payload);
  return result;
}

// ---------------------------------------------------------------------------
// Decompressor
// ---------------------------------------------------------------------------

// A decoded token as a slice of the output text, with its router expert
// for when a back-reference copies it.
struct DecodedToken {
  static constexpr int8_t UNKNOWN_EXPERT = -1;
  uint32_t start;  // offset of the word in the output (texts stay below 4 GiB)
  uint32_t word_len;
  uint16_t spacing_len;  // a coded spacing holds at most 32767 bytes
  int8_t expert;         // UNKNOWN_EXPERT until first needed
};

[[noreturn]] void corrupt(const char* what) {
  throw std::invalid_argument(std::string("corrupt brevix stream: ") + what);
}

[[noreturn]] void throw_size_limit(uint64_t max_size) {
  throw std::length_error("brevix stream decodes to more than the limit of " +
                          std::to_string(max_size) + " bytes");
}

// Rebuilds the token list and the text together: every token is appended to
// the output as it is decoded, so a back-reference copies bytes the output
// already holds.
class TextBuilder {
 public:
  TextBuilder(std::string_view leading_ws, int32_t token_count, uint64_t max_size)
      : max_size_(max_size) {
    // Room for the declared tokens up to a bound, so that a damaged header
    // cannot demand a huge allocation; more grow as they are decoded.
    constexpr int32_t MAX_UPFRONT_TOKENS = 1 << 24;
    const auto upfront = static_cast<int32_t>(
        std::min<uint64_t>({static_cast<uint64_t>(token_count), MAX_UPFRONT_TOKENS, max_size}));
    tokens_.reserve(static_cast<size_t>(upfront));
    out_.reserve(leading_ws.size() + static_cast<size_t>(upfront) * 6);
    out_.append(leading_ws);
  }

  size_t token_count() const { return tokens_.size(); }
  std::string& text() { return out_; }

  // Starts a token whose word is appended next; returns where the word starts.
  size_t begin_token() { return out_.size(); }
  char* append_bytes(size_t n) {
    out_.resize(out_.size() + n);
    return out_.data() + out_.size() - n;
  }
  void append(std::string_view bytes) { out_.append(bytes); }
  void end_token(size_t word_start, size_t spacing_start, int8_t expert) {
    check_size();
    tokens_.push_back({static_cast<uint32_t>(word_start),
                       static_cast<uint32_t>(spacing_start - word_start),
                       static_cast<uint16_t>(out_.size() - spacing_start), expert});
  }

  DecodedToken& token(size_t k) { return tokens_[k]; }
  std::string_view word_of(const DecodedToken& t) const {
    return std::string_view(out_).substr(t.start, t.word_len);
  }

  // Appends a copy of token `k` (word and spacing).
  void copy_token(size_t k) {
    const DecodedToken src = tokens_[k];
    const size_t n = src.word_len + size_t{src.spacing_len};
    // Reserve first so that the source bytes stay where they are.
    if (out_.capacity() < out_.size() + n)
      out_.reserve(std::max(out_.capacity() * 2, out_.size() + n));
    const size_t start = out_.size();
    out_.append(out_.data() + src.start, n);
    check_size();
    tokens_.push_back({static_cast<uint32_t>(start), src.word_len, src.spacing_len, src.expert});
  }

 private:
  // The compressor takes texts below 4 GiB, so no stream decodes to more.
  void check_size() const {
    if (out_.size() > UINT32_MAX) corrupt("decoded text exceeds 4 GiB");
    if (out_.size() > max_size_) throw_size_limit(max_size_);
  }

  uint64_t max_size_;
  std::string out_;
  std::vector<DecodedToken> tokens_;
};

void read_bytes_into(ANSDecoder& stream, int length, AdaptiveModel& char_model,
                     TextBuilder& builder) {
  char* p = builder.append_bytes(static_cast<size_t>(length));
  for (int k = 0; k < length; ++k) p[k] = static_cast<char>(stream.read_adaptive(char_model));
}

void read_spacing(ANSDecoder& stream, AdaptiveModel& sp_model, AdaptiveModel& len_model,
                  AdaptiveModel& char_model, TextBuilder& builder) {
  switch (stream.read_adaptive(sp_model)) {
    case SPACING_ONE_SPACE:
      builder.append(" ");
      break;
    case SPACING_EMPTY:
      break;
    default:
      read_bytes_into(stream, read_number(stream, len_model), char_model, builder);
      break;
  }
}

// The router expert of a copied token, as get_actual_expert gives it for its
// word. A vocabulary word rebuilt from a lower-case entry lower-cases back to
// that entry whatever its casing code (each code only changes the case of
// letters, and gives a form get_casing accepts), and vocab_to_idx maps the
// entry to its own index, so its expert is the one it was coded with. Words
// of other entries and literals are looked up when a back-reference first
// copies them.
class CopyExperts {
 public:
  CopyExperts(const VocabIndex& vocab_to_idx, int expert_size)
      : vocab_to_idx_(vocab_to_idx), expert_size_(expert_size) {}

  static int8_t of_entry(std::string_view entry, int coded_expert) {
    const bool lower_case = std::none_of(entry.begin(), entry.end(), [](char c) {
      return lower_byte(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c);
    });
    return lower_case ? static_cast<int8_t>(coded_expert) : DecodedToken::UNKNOWN_EXPERT;
  }

  int of_word(std::string_view word) {
    buf_.assign(word);
    return get_actual_expert(buf_, vocab_to_idx_, expert_size_);
  }

 private:
  const VocabIndex& vocab_to_idx_;
  const int expert_size_;
  std::string buf_;
};

std::string decompress_impl(std::string_view packed, const std::vector<std::string>& vocab,
                            const VocabIndex& vocab_to_idx, const TransitionMatrix& initial_matrix,
                            int expert_count, int expert_size, uint64_t max_size) {
  if (packed.empty()) return {};

  size_t ptr = 0;
  // The header's first field (word_count in the format's terms) counts
  // tokens: every token a back-reference copies included.
  const auto token_count = static_cast<int32_t>(decode_varint(packed, ptr));
  const auto lead_len = static_cast<int32_t>(decode_varint(packed, ptr));
  if (token_count < 0) throw std::length_error("brevix stream header: negative token count");
  if (lead_len < 0 || static_cast<size_t>(lead_len) > packed.size() - ptr)
    throw std::length_error("brevix stream header: leading whitespace runs past the stream");
  // Every token an encoder writes holds at least one byte, so a stream
  // declaring more tokens than the limit allows bytes is refused unread.
  if (static_cast<uint64_t>(lead_len) > max_size ||
      static_cast<uint64_t>(token_count) > max_size - static_cast<uint64_t>(lead_len))
    throw_size_limit(max_size);
  const std::string_view leading_ws = packed.substr(ptr, static_cast<size_t>(lead_len));
  ptr += static_cast<size_t>(lead_len);
  if (token_count == 0) return std::string(leading_ws);

  check_engine_shape(initial_matrix, expert_count, expert_size);
  const std::string_view payload = packed.substr(ptr);
  ANSDecoder stream(std::vector<uint8_t>(payload.begin(), payload.end()));
  StreamModels& m = fresh_stream_models();
  RouterState& router = fresh_router(initial_matrix);
  TextBuilder builder(leading_ws, token_count, max_size);
  CopyExperts copy_experts(vocab_to_idx, expert_size);
  int prev_expert = 0;

  uint32_t units = 0;
  while (builder.token_count() < static_cast<size_t>(token_count)) {
    if (++units % codec_detail::INTERRUPT_CHECK_TOKENS == 0) codec_detail::check_interrupt();
    const int predicted_expert = router.predict(prev_expert);
    const int tag = stream.read_adaptive(m.tag_model);
    if (tag == TAG_PREDICTED || tag == TAG_OTHER_EXPERT) {
      const int expert =
          tag == TAG_PREDICTED ? predicted_expert : stream.read_adaptive(m.expert_model);
      const int local_idx = read_number(stream, m.local_idx_bits);
      const int64_t global_idx = int64_t{expert_size} * expert + local_idx;
      if (global_idx >= static_cast<int64_t>(vocab.size())) corrupt("word index out of range");
      const std::string& entry = vocab[static_cast<size_t>(global_idx)];
      const size_t word_start = builder.begin_token();
      builder.append(entry);
      if (has_cased_letter(entry)) {
        const int casing = stream.read_adaptive(m.casing_model);
        apply_casing_in_place(builder.text().data() + word_start, entry.size(), casing);
      }
      const size_t spacing_start = builder.text().size();
      read_spacing(stream, m.spacing_model, m.char_len_bits, m.char_model, builder);
      router.update(prev_expert, expert);
      builder.end_token(word_start, spacing_start, CopyExperts::of_entry(entry, expert));
      prev_expert = expert;
    } else if (tag == TAG_LITERAL) {
      const int length = read_number(stream, m.char_len_bits);
      const size_t word_start = builder.begin_token();
      read_bytes_into(stream, length, m.char_model, builder);
      const size_t spacing_start = builder.text().size();
      read_spacing(stream, m.spacing_model, m.char_len_bits, m.char_model, builder);
      router.update(prev_expert, LITERAL_EXPERT);
      builder.end_token(word_start, spacing_start, DecodedToken::UNKNOWN_EXPERT);
      prev_expert = LITERAL_EXPERT;
    } else {
      const int dist = read_number(stream, m.dist_bits);
      const int length = read_number(stream, m.len_bits);
      const size_t decoded = builder.token_count();
      if (dist < 1 || static_cast<size_t>(dist) > decoded)
        corrupt("back-reference distance out of range");
      // A writer never copies past the declared token count; refusing it
      // keeps the work bounded by the header.
      if (static_cast<size_t>(length) > static_cast<size_t>(token_count) - decoded)
        corrupt("back-reference runs past the declared token count");
      const size_t start_idx = decoded - static_cast<size_t>(dist);
      for (int k = 0; k < length; ++k) {
        DecodedToken& src = builder.token(start_idx + static_cast<size_t>(k));
        if (src.expert == DecodedToken::UNKNOWN_EXPERT)
          src.expert = static_cast<int8_t>(copy_experts.of_word(builder.word_of(src)));
        router.update(prev_expert, src.expert);
        prev_expert = src.expert;
        builder.copy_token(start_idx + static_cast<size_t>(k));
      }
    }
  }
  return std::move(builder.text());
}

}  // namespace

std::vector<uint8_t> compress_adaptive_moe(const std::string& text, const VocabIndex& vocab_to_idx,
                                           const TransitionMatrix& initial_matrix, int expert_count,
                                           int expert_size, bool) {
  const VocabKeyIndex key_index(vocab_to_idx);
  return compress_impl(text, vocab_to_idx, key_index, initial_matrix, expert_count, expert_size,
                       nullptr, false, codec_detail::DEFAULT_LEVEL);
}

std::string decompress_adaptive_moe(const std::vector<uint8_t>& packed_bytes,
                                    const std::vector<std::string>& vocab,
                                    const VocabIndex& vocab_to_idx,
                                    const TransitionMatrix& initial_matrix, int expert_count,
                                    int expert_size, bool) {
  return decompress_impl(
      std::string_view(reinterpret_cast<const char*>(packed_bytes.data()), packed_bytes.size()),
      vocab, vocab_to_idx, initial_matrix, expert_count, expert_size, UINT64_MAX);
}

std::string codec_detail::decompress(std::string_view packed, const std::vector<std::string>& vocab,
                                     const VocabIndex& vocab_to_idx,
                                     const TransitionMatrix& initial_matrix, int expert_count,
                                     int expert_size, uint64_t max_size) {
  return decompress_impl(packed, vocab, vocab_to_idx, initial_matrix, expert_count, expert_size,
                         max_size);
}

std::vector<uint8_t> codec_detail::compress(std::string_view text, const VocabIndex& vocab_to_idx,
                                            const VocabKeyIndex& key_index,
                                            const TransitionMatrix& initial_matrix,
                                            int expert_count, int expert_size) {
  return compress_impl(text, vocab_to_idx, key_index, initial_matrix, expert_count, expert_size,
                       nullptr, false, DEFAULT_LEVEL);
}

std::vector<uint8_t> codec_detail::compress(std::string_view text, const VocabIndex& vocab_to_idx,
                                            const VocabKeyIndex& key_index,
                                            const TransitionMatrix& initial_matrix,
                                            int expert_count, int expert_size, int level) {
  return compress_impl(text, vocab_to_idx, key_index, initial_matrix, expert_count, expert_size,
                       nullptr, false, level);
}

std::vector<uint8_t> codec_detail::compress_with_report(
    const std::string& text, const VocabIndex& vocab_to_idx, const TransitionMatrix& initial_matrix,
    int expert_count, int expert_size, CompressReport& report, bool plain_payload, int level) {
  report = CompressReport{};
  const VocabKeyIndex key_index(vocab_to_idx);
  return compress_impl(text, vocab_to_idx, key_index, initial_matrix, expert_count, expert_size,
                       &report, plain_payload, level);
}

namespace {
thread_local codec_detail::InterruptCheck t_interrupt_check = nullptr;
}  // namespace

codec_detail::ScopedInterruptCheck::ScopedInterruptCheck(InterruptCheck check)
    : previous_(t_interrupt_check) {
  t_interrupt_check = check;
}

codec_detail::ScopedInterruptCheck::~ScopedInterruptCheck() { t_interrupt_check = previous_; }

void codec_detail::check_interrupt() {
  if (t_interrupt_check != nullptr) t_interrupt_check();
}
