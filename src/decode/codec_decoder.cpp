// The decompressor: packed stream in, text out. It reads only what the
// stream's grammar allows and checks every index, distance and length
// against what has been decoded, so a damaged stream is refused, never
// followed outside the text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ans_decoder.h"
#include "casing.h"
#include "codec.h"
#include "codec_primer.h"
#include "data_error.h"
#include "f2_codec.h"
#include "f2_stream.h"
#include "stream_format.h"
#include "varint.h"

using codec_detail::Primer;
using codec_internal::check_engine_shape;
using codec_internal::PrimerToken;
using codec_internal::SPACING_EMPTY;
using codec_internal::SPACING_ONE_SPACE;
using codec_internal::StreamModels;
using codec_internal::TAG_LITERAL;
using codec_internal::TAG_OTHER_EXPERT;
using codec_internal::TAG_PREDICTED;

namespace {

// Every stream starts from the same models (a fresh set, or a primer's).
// Building them costs more than decoding a short message, so they are
// copied from the shared template into models kept per thread, whose
// storage the copy reuses.
StreamModels& start_stream_models(const Primer* primer) {
  thread_local StreamModels models(EXPERT_COUNT);
  models = primer != nullptr ? primer->models : codec_internal::initial_stream_models();
  return models;
}

// The router a stream of the given start updates as it goes: a copy, in
// storage kept per thread that the copy reuses.
RouterState& working_router(const RouterState& start) {
  thread_local std::optional<RouterState> working;
  if (working)
    *working = start;
  else
    working.emplace(start);
  return *working;
}

// The router state a matrix starts a stream with. Building it (row sums,
// maxima, predictions) costs more than decoding a short message: an engine
// keeps its own, and for other callers, which nearly always pass the matrix
// of the call before, the last one built is kept per thread.
const RouterState& router_of(const TransitionMatrix& matrix) {
  struct Built {
    TransitionMatrix matrix;
    std::optional<RouterState> router;
  };
  thread_local Built built;
  if (!built.router || built.matrix != matrix) {
    built.router.emplace(matrix);
    built.matrix = matrix;
  }
  return *built.router;
}

// A decoded token as a slice of the output text, with its router expert
// for when a back-reference copies it.
struct DecodedToken {
  static constexpr int8_t UNKNOWN_EXPERT = -1;
  uint32_t start;  // offset of the word in the output (texts stay below 4 GiB)
  uint32_t word_len;
  uint32_t spacing_len;
  int8_t expert;  // UNKNOWN_EXPERT until first needed
  size_t record;  // where its record lies, to store the expert once found
  // A primer's token: its bytes lie in the primer's text, its expert is known.
  static constexpr size_t PRIMED = SIZE_MAX;
};

[[noreturn]] void corrupt(const char* what) {
  throw brevix::StreamError(brevix::ErrorKind::damaged,
                            std::string("corrupt brevix stream: ") + what);
}

[[noreturn]] void throw_size_limit(uint64_t max_size) {
  throw codec_detail::SizeLimitExceeded("brevix stream decodes to more than the limit of " +
                                        std::to_string(max_size) + " bytes");
}

// The decoded tokens, as compact records. A back-reference names its source
// by token distance, so every token must be found again; a fixed record per
// token would let a stream of one-byte tokens hold many times its text in
// records. Here a token takes one byte for its expert and the shape of the
// shortest tokens, followed for the others by its word and spacing lengths
// as varints: never more bytes than the token holds, since no token is
// empty. The place of every 16th token is kept (half a byte per token at
// most), so a back-reference finds its source by stepping over at most 15
// records: book1 makes a copy every few tokens, and stepping over up to 63
// took a quarter of its decoding time.
class TokenRecords {
 public:
  void reserve(size_t tokens) {
    records_.reserve(tokens * 2);
    marks_.reserve(tokens / MARK_EVERY + 1);
  }
  size_t size() const { return count_; }

  void push(uint32_t start, uint32_t word_len, uint32_t spacing_len, int8_t expert) {
    if (count_ % MARK_EVERY == 0) marks_.push_back({start, static_cast<uint32_t>(records_.size())});
    ++count_;
    const int shape = shape_of(word_len, spacing_len);
    records_.push_back(static_cast<uint8_t>(shape * EXPERT_CODES + (expert + 1)));
    if (shape == LONG_SHAPE) {
      put_varint(word_len);
      put_varint(spacing_len);
    }
  }

  // Where token `k` (one of those pushed) starts in the output.
  uint32_t start_of(size_t k) const { return Cursor(*this, k).start(); }

  void set_expert(const DecodedToken& t) {
    const int shape = records_[t.record] / EXPERT_CODES;
    records_[t.record] = static_cast<uint8_t>(shape * EXPERT_CODES + (t.expert + 1));
  }

  // Reads the tokens one after another from a given one on. It holds
  // offsets, not pointers, so records pushed meanwhile (a copy overlapping
  // its source) do not disturb it.
  class Cursor {
   public:
    Cursor(const TokenRecords& records, size_t k) : records_(records) {
      const Mark& mark = records.marks_[k / MARK_EVERY];
      start_ = mark.start;
      at_ = mark.record;
      for (size_t skip = k % MARK_EVERY; skip > 0; --skip) skip_one();
    }
    // Where the next token's word starts in the output.
    uint32_t start() const { return start_; }
    DecodedToken next() {
      DecodedToken t{start_, 0, 0, 0, at_};
      const uint8_t head = records_.records_[at_++];
      const int shape = head / EXPERT_CODES;
      t.expert = static_cast<int8_t>(head % EXPERT_CODES - 1);
      if (shape == LONG_SHAPE) {
        t.word_len = records_.get_varint(at_);
        t.spacing_len = records_.get_varint(at_);
      } else {
        t.word_len = SHORT_SHAPES[shape][0];
        t.spacing_len = SHORT_SHAPES[shape][1];
      }
      start_ += t.word_len + t.spacing_len;
      return t;
    }

   private:
    // Steps over a token, reading no more of its record than its length.
    void skip_one() {
      const uint8_t head = records_.records_[at_++];
      const uint8_t length = HEAD_LENGTHS[head];
      if (length != 0) {
        start_ += length;
        return;
      }
      start_ += records_.get_varint(at_);
      start_ += records_.get_varint(at_);
    }

    const TokenRecords& records_;
    uint32_t start_;
    size_t at_;
  };

 private:
  static constexpr size_t MARK_EVERY = 16;
  static constexpr int EXPERT_CODES = 33;  // UNKNOWN_EXPERT and 0 to 31
  // (word, spacing) lengths of the tokens of one or two bytes.
  static constexpr uint8_t SHORT_SHAPES[][2] = {{1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
  static constexpr int LONG_SHAPE = std::size(SHORT_SHAPES);
  static_assert((LONG_SHAPE + 1) * EXPERT_CODES <= 256);
  // A record's head byte to its token's length, 0 for a long shape.
  static constexpr std::array<uint8_t, 256> HEAD_LENGTHS = [] {
    std::array<uint8_t, 256> lengths{};
    for (int head = 0; head < LONG_SHAPE * EXPERT_CODES; ++head)
      lengths[head] = SHORT_SHAPES[head / EXPERT_CODES][0] + SHORT_SHAPES[head / EXPERT_CODES][1];
    return lengths;
  }();
  struct Mark {
    uint32_t start;
    uint32_t record;  // records never outgrow the text, which stays below 4 GiB
  };

  static int shape_of(uint32_t word_len, uint32_t spacing_len) {
    for (int k = 0; k < LONG_SHAPE; ++k)
      if (SHORT_SHAPES[k][0] == word_len && SHORT_SHAPES[k][1] == spacing_len) return k;
    return LONG_SHAPE;
  }
  void put_varint(uint32_t v) {
    for (; v >= 0x80; v >>= 7) records_.push_back(static_cast<uint8_t>(v | 0x80));
    records_.push_back(static_cast<uint8_t>(v));
  }
  uint32_t get_varint(size_t& at) const {
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = records_[at++];
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }

  std::vector<uint8_t> records_;
  std::vector<Mark> marks_;
  size_t count_ = 0;
};

// Rebuilds the token list and the text together: every token is appended to
// the output as it is decoded, so a back-reference copies bytes the output
// (or the primer) already holds. Token numbers count the primer's tokens
// first, then the output's.
class TextBuilder {
 public:
  TextBuilder(std::string_view leading_ws, int32_t token_count, size_t packed_size,
              uint64_t max_size, const Primer* primer)
      : max_size_(max_size),
        declared_tokens_(static_cast<uint32_t>(token_count)),
        primer_(primer),
        primed_count_(primer != nullptr ? primer->tokens.size() : 0),
        primer_end_(primed_count_ > 0 ? end_of(primer->tokens.back()) : 0),
        leading_len_(leading_ws.size()) {
    // Room for the declared tokens up to what the stream could plausibly
    // hold and the limit allows, so that a damaged header cannot demand a
    // large allocation; more grows only as text is decoded.
    const uint64_t upfront_bytes =
        std::min<uint64_t>({uint64_t{static_cast<uint32_t>(token_count)} * 6,
                            uint64_t{packed_size} * 64 + 4096, max_size, uint64_t{1} << 30});
    out_.reserve(leading_ws.size() + static_cast<size_t>(upfront_bytes));
    tokens_.reserve(static_cast<size_t>(upfront_bytes / 6));
    append(leading_ws);
  }

  // The output's tokens so far.
  size_t token_count() const { return tokens_.size(); }
  // Tokens a back-reference may reach: the primer's and the output's.
  size_t history_size() const { return primed_count_ + tokens_.size(); }
  // The text decoded so far.
  size_t size() const { return length_; }
  char* data() { return out_.data(); }
  std::string take_text() {
    out_.resize(length_);
    return std::move(out_);
  }

  // Starts a token whose word is appended next; returns where the word starts.
  size_t begin_token() const { return length_; }
  char* append_bytes(size_t n) {
    if (out_.size() - length_ < n) expose(n);
    char* at = out_.data() + length_;
    length_ += n;
    return at;
  }
  void append(std::string_view bytes) {
    copy_short(append_bytes(bytes.size()), bytes.data(), bytes.size());
  }
  void end_token(size_t word_start, size_t spacing_start, int8_t expert) {
    // No encoder writes a token without bytes; allowing them would let a
    // short stream demand unbounded work and records for no text.
    if (length_ == word_start) corrupt("token of no bytes");
    check_size(1);
    tokens_.push(static_cast<uint32_t>(word_start),
                 static_cast<uint32_t>(spacing_start - word_start),
                 static_cast<uint32_t>(length_ - spacing_start), expert);
  }

  // Reads the tokens from history position `k` on: the primer's, then the
  // output's.
  class Cursor {
   public:
    Cursor(const TextBuilder& builder, size_t k) : builder_(builder), k_(k) {}
    DecodedToken next() {
      const size_t k = k_++;
      if (k < builder_.primed_count_) {
        const PrimerToken& t = builder_.primer_->tokens[k];
        return {t.start, t.word_len, t.spacing_len, t.expert, DecodedToken::PRIMED};
      }
      if (!own_) own_.emplace(builder_.tokens_, k - builder_.primed_count_);
      return own_->next();
    }

   private:
    const TextBuilder& builder_;
    size_t k_;
    std::optional<TokenRecords::Cursor> own_;
  };
  Cursor tokens_from(size_t k) const { return Cursor(*this, k); }
  void set_expert(const DecodedToken& t) { tokens_.set_expert(t); }
  std::string_view word_of(const DecodedToken& t) const {
    return std::string_view(out_).substr(t.start, t.word_len);
  }

  // The bytes of a copy of `length` tokens from history position `start`
  // on. A copy longer than its distance repeats the run between its start
  // and the end of the history.
  uint64_t copy_size(size_t start, size_t length) const {
    const size_t distance = history_size() - start;
    const uint64_t run_bytes = history_offset(history_size()) - history_offset(start);
    const size_t tail = length % distance;
    return (length / distance) * run_bytes + (history_offset(start + tail) - history_offset(start));
  }

  // Makes room for `n` more bytes of text in `tokens` more tokens,
  // refusing them first if they would pass the limit.
  void make_room(uint64_t n, size_t tokens) {
    if (n > UINT32_MAX - std::min<uint64_t>(length_, UINT32_MAX))
      corrupt("decoded text exceeds 4 GiB");
    check_size_with(length_ + n, tokens);
    if (out_.size() - length_ < n) expose(static_cast<size_t>(n));
  }

  // Appends a copy of a token (word and spacing).
  void copy_token(const DecodedToken& src) {
    const size_t n = size_t{src.word_len} + src.spacing_len;
    const size_t start = length_;
    // Room first, so that the source bytes stay where they are; a source
    // in the output ends before the copy starts.
    char* to = append_bytes(n);
    const bool primed = src.record == DecodedToken::PRIMED;
    copy_short(to, (primed ? primer_->text.data() : out_.data()) + src.start, n);
    check_size(1);
    tokens_.push(static_cast<uint32_t>(start), src.word_len, src.spacing_len, src.expert);
  }

 private:
  // Most tokens are a few bytes long, where a call to memcpy costs more
  // than the copy: up to 16 bytes are copied as two possibly overlapping
  // fixed-size moves.
  static void copy_short(char* to, const char* from, size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  // The string is kept longer than the text, by up to EXPOSE_STEP bytes
  // past what was asked, so that appending writes in place without
  // resizing it for every token; the pages beyond are touched only as the
  // text reaches them.
  static constexpr size_t EXPOSE_STEP = 4096;
  void expose(size_t n) { out_.resize(length_ + n + EXPOSE_STEP); }

  static uint64_t end_of(const PrimerToken& t) {
    return uint64_t{t.start} + t.word_len + t.spacing_len;
  }

  // Where history position `k` starts, counting the primer's text (from
  // its first token) and then the output's (from its first token): the
  // bytes between two positions are the tokens' between them, up to
  // k = history_size().
  uint64_t history_offset(size_t k) const {
    if (k < primed_count_) return primer_->tokens[k].start;
    const size_t own = k - primed_count_;
    const uint64_t at = own == tokens_.size() ? length_ : tokens_.start_of(own);
    return primer_end_ + (at - leading_len_);
  }

  // Checks the text once `added` more tokens end at its current length.
  // The compressor takes texts below 4 GiB, so no stream decodes to more.
  void check_size(size_t added) const {
    if (length_ > UINT32_MAX) corrupt("decoded text exceeds 4 GiB");
    check_size_with(length_, added);
  }
  // Refuses a text of `length` bytes once `added` more tokens are decoded
  // if it would pass the limit, or if the tokens the header declares beyond
  // those could not follow within it: each holds a byte at least, so a
  // stream that promises more than the limit is refused as soon as that
  // shows, not after its text has been built up to the limit.
  void check_size_with(uint64_t length, size_t added) const {
    const uint64_t tokens_after = uint64_t{tokens_.size()} + added;
    const uint64_t still_declared =
        declared_tokens_ > tokens_after ? declared_tokens_ - tokens_after : 0;
    if (length > max_size_ || still_declared > max_size_ - length) throw_size_limit(max_size_);
  }

  uint64_t max_size_;
  uint64_t declared_tokens_;  // the header's token count
  const Primer* primer_;
  size_t primed_count_;
  uint64_t primer_end_;  // where the primer's last token ends in its text
  size_t leading_len_;   // the output's first token starts after it
  std::string out_;
  size_t length_ = 0;  // of the text in out_
  TokenRecords tokens_;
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
  CopyExperts(const VocabTable& vocab, int expert_size)
      : vocab_(vocab), expert_size_(expert_size) {}

  static int8_t of_entry(std::string_view entry, int coded_expert) {
    const bool lower_case = std::none_of(entry.begin(), entry.end(), [](char c) {
      return lower_byte(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c);
    });
    return lower_case ? static_cast<int8_t>(coded_expert) : DecodedToken::UNKNOWN_EXPERT;
  }

  // get_actual_expert on the table.
  int of_word(std::string_view word) {
    if (get_casing(word) == CASING_MIXED) return LITERAL_EXPERT;
    assign_lower(lower_, word);
    const int found = vocab_.find(lower_);
    return found < 0 ? LITERAL_EXPERT : found / expert_size_;
  }

 private:
  const VocabTable& vocab_;
  const int expert_size_;
  std::string lower_;
};

// The tokens of a decoded primer stream, every expert known, for the
// primer that keeps them.
std::vector<PrimerToken> primer_tokens(const TextBuilder& builder, CopyExperts& copy_experts) {
  std::vector<PrimerToken> tokens;
  tokens.reserve(builder.token_count());
  TextBuilder::Cursor cursor = builder.tokens_from(0);
  for (size_t k = 0; k < builder.token_count(); ++k) {
    DecodedToken t = cursor.next();
    if (t.expert == DecodedToken::UNKNOWN_EXPERT)
      t.expert = static_cast<int8_t>(copy_experts.of_word(builder.word_of(t)));
    tokens.push_back({t.start, t.word_len, t.spacing_len, t.expert});
  }
  return tokens;
}

// The grammar's header: the token count and the leading whitespace.
struct StreamHeader {
  int32_t token_count = 0;
  std::string_view leading_ws;
  std::string_view payload;
};

StreamHeader read_header(std::string_view packed, uint64_t max_size) {
  size_t ptr = 0;
  // The header's first field (word_count in the format's terms) counts
  // tokens: every token a back-reference copies included.
  const auto token_count = static_cast<int32_t>(decode_varint(packed, ptr));
  const auto lead_len = static_cast<int32_t>(decode_varint(packed, ptr));
  // Header damage has always been a std::length_error.
  using HeaderError = brevix::DataError<std::length_error>;
  if (token_count < 0)
    throw HeaderError(brevix::ErrorKind::damaged, "brevix stream header: negative token count");
  if (lead_len < 0 || static_cast<size_t>(lead_len) > packed.size() - ptr)
    throw HeaderError(brevix::ErrorKind::damaged,
                      "brevix stream header: leading whitespace runs past the stream");
  // Every token an encoder writes holds at least one byte, so a stream
  // declaring more tokens than the limit allows bytes is refused unread.
  if (static_cast<uint64_t>(lead_len) > max_size ||
      static_cast<uint64_t>(token_count) > max_size - static_cast<uint64_t>(lead_len))
    throw_size_limit(max_size);
  StreamHeader header;
  header.token_count = token_count;
  header.leading_ws = packed.substr(ptr, static_cast<size_t>(lead_len));
  header.payload = packed.substr(ptr + static_cast<size_t>(lead_len));
  return header;
}

// Decodes one stream a coded unit (a word, a literal or a copy) at a time,
// starting from `primer`'s state when one is given. The models and the
// router live in storage kept per thread, so one thread decodes one stream
// at a time.
class StreamDecoder {
 public:
  StreamDecoder(const StreamHeader& header, size_t packed_size, const VocabTable& vocab,
                const TransitionMatrix& initial_matrix, const RouterState& start_router,
                int expert_count, int expert_size, uint64_t max_size, const Primer* primer)
      : token_count_(static_cast<size_t>(header.token_count)),
        expert_size_(expert_size),
        vocab_(vocab),
        // The shape is checked before the payload is copied.
        stream_((check_engine_shape(initial_matrix, expert_count, expert_size),
                 std::vector<uint8_t>(header.payload.begin(), header.payload.end()))),
        m_(start_stream_models(primer)),
        router_(working_router(start_router)),
        builder_(header.leading_ws, header.token_count, packed_size, max_size, primer),
        copy_experts_(vocab, expert_size),
        prev_expert_(primer != nullptr ? primer->prev_expert : 0) {}

  bool done() const { return builder_.token_count() >= token_count_; }

  // Decodes the next coded unit.
  void step() {
    if (++work_ % codec_detail::INTERRUPT_CHECK_TOKENS == 0) {
      codec_detail::check_interrupt();
      // A caller showing progress sees it move inside a long stream.
      codec_detail::report_progress(builder_.size());
    }
    const int tag = stream_.read_adaptive(m_.tag_model);
    if (tag == TAG_PREDICTED || tag == TAG_OTHER_EXPERT)
      read_word(tag);
    else if (tag == TAG_LITERAL)
      read_literal();
    else
      read_copy();
  }

  std::string take_text() { return builder_.take_text(); }

  // Keeps the state the stream leaves (models, router, previous expert,
  // text and tokens, every expert known), so that it can serve as a primer.
  void leave_state(Primer& leaves) {
    leaves.models = m_;
    leaves.router.emplace(router_);
    leaves.prev_expert = prev_expert_;
    leaves.tokens = primer_tokens(builder_, copy_experts_);
    leaves.text = builder_.take_text();
  }

 private:
  void read_word(int tag) {
    const int predicted_expert = router_.predict(prev_expert_);
    const int expert =
        tag == TAG_PREDICTED ? predicted_expert : stream_.read_adaptive(m_.expert_model);
    const int local_idx = read_number(stream_, m_.local_idx_bits);
    const int64_t global_idx = int64_t{expert_size_} * expert + local_idx;
    if (global_idx >= static_cast<int64_t>(vocab_.size())) corrupt("word index out of range");
    const std::string_view entry = vocab_.entry(static_cast<size_t>(global_idx));
    const size_t word_start = builder_.begin_token();
    builder_.append(entry);
    if (has_cased_letter(entry)) {
      const int casing = stream_.read_adaptive(m_.casing_model);
      apply_casing_in_place(builder_.data() + word_start, entry.size(), casing);
    }
    const size_t spacing_start = builder_.size();
    read_spacing(stream_, m_.spacing_model, m_.char_len_bits, m_.char_model, builder_);
    router_.update(prev_expert_, expert);
    builder_.end_token(word_start, spacing_start, CopyExperts::of_entry(entry, expert));
    prev_expert_ = expert;
  }

  void read_literal() {
    const int length = read_number(stream_, m_.char_len_bits);
    const size_t word_start = builder_.begin_token();
    read_bytes_into(stream_, length, m_.char_model, builder_);
    const size_t spacing_start = builder_.size();
    read_spacing(stream_, m_.spacing_model, m_.char_len_bits, m_.char_model, builder_);
    router_.update(prev_expert_, LITERAL_EXPERT);
    builder_.end_token(word_start, spacing_start, DecodedToken::UNKNOWN_EXPERT);
    prev_expert_ = LITERAL_EXPERT;
  }

  void read_copy() {
    const int dist = read_number(stream_, m_.dist_bits);
    const int length = read_number(stream_, m_.len_bits);
    const size_t decoded = builder_.token_count();
    const size_t reachable = builder_.history_size();
    if (dist < 1 || static_cast<size_t>(dist) > reachable)
      corrupt("back-reference distance out of range");
    // No writer copies nothing. A copy of no tokens would cost a fraction
    // of a bit once the models expect it and produce no text, so a short
    // stream could hold any number of them: refused, every coded unit adds
    // a token, and the units are bounded by the declared token count.
    if (length < 1) corrupt("back-reference of no tokens");
    // A writer never copies past the declared token count; refusing it
    // keeps the work bounded by the header.
    if (static_cast<size_t>(length) > token_count_ - decoded)
      corrupt("back-reference runs past the declared token count");
    const size_t start_idx = reachable - static_cast<size_t>(dist);
    // The copy's text is known before a token of it is copied: one that
    // would pass the limit is refused before the work, not after it.
    builder_.make_room(builder_.copy_size(start_idx, static_cast<size_t>(length)),
                       static_cast<size_t>(length));
    TextBuilder::Cursor source = builder_.tokens_from(start_idx);
    for (int k = 0; k < length; ++k) {
      if (++work_ % codec_detail::INTERRUPT_CHECK_TOKENS == 0) codec_detail::check_interrupt();
      DecodedToken src = source.next();
      if (src.expert == DecodedToken::UNKNOWN_EXPERT) {
        src.expert = static_cast<int8_t>(copy_experts_.of_word(builder_.word_of(src)));
        builder_.set_expert(src);
      }
      router_.update(prev_expert_, src.expert);
      prev_expert_ = src.expert;
      builder_.copy_token(src);
    }
  }

  const size_t token_count_;
  const int expert_size_;
  const VocabTable& vocab_;
  ANSDecoder stream_;
  StreamModels& m_;
  RouterState& router_;
  TextBuilder builder_;
  CopyExperts copy_experts_;
  int prev_expert_;
  // Coded units and copied tokens, counted together for the interrupt check.
  uint32_t work_ = 0;
};

// Decodes a stream, starting from `primer`'s state when one is given. With
// `leaves`, the state the stream leaves is kept there (see
// StreamDecoder::leave_state).
// `start_router` is the router state the stream starts from (a primer's
// when there is one).
std::string decompress_impl(std::string_view packed, const VocabTable& vocab,
                            const TransitionMatrix& initial_matrix, const RouterState& start_router,
                            int expert_count, int expert_size, uint64_t max_size,
                            const Primer* primer, Primer* leaves = nullptr) {
  if (packed.empty()) return {};
  const StreamHeader header = read_header(packed, max_size);
  if (header.token_count == 0) return std::string(header.leading_ws);
  StreamDecoder decoder(header, packed.size(), vocab, initial_matrix, start_router, expert_count,
                        expert_size, max_size, primer);
  while (!decoder.done()) decoder.step();
  if (leaves != nullptr) {
    decoder.leave_state(*leaves);
    return {};
  }
  return decoder.take_text();
}

}  // namespace

std::string decompress_adaptive_moe(const std::vector<uint8_t>& packed_bytes,
                                    const std::vector<std::string>& vocab,
                                    const VocabIndex& vocab_to_idx,
                                    const TransitionMatrix& initial_matrix, int expert_count,
                                    int expert_size, bool) {
  check_engine_shape(initial_matrix, expert_count, expert_size);
  return decompress_impl(
      std::string_view(reinterpret_cast<const char*>(packed_bytes.data()), packed_bytes.size()),
      VocabTable(vocab, vocab_to_idx, expert_size), initial_matrix, router_of(initial_matrix),
      expert_count, expert_size, UINT64_MAX, nullptr);
}

std::string codec_detail::decompress_stream(const CodecSetup& setup, std::string_view packed,
                                            uint64_t max_size) {
  if (f2::is_tagged_stream(packed)) {
    // Only a stream that starts from the primer builds its models.
    const bool primed_stream = f2::tagged_format(packed) == f2::PRIMED_TAG_NUMBER;
    const f2::PrimedStart* primed = primed_stream && setup.primer != nullptr
                                        ? &f2_primed_start(*setup.primer, setup.vocab)
                                        : nullptr;
    return f2::decompress(f2_vocab(setup.vocab), packed, max_size, primed);
  }
  return decompress_impl(packed, setup.vocab, setup.router, setup.start_router,
                         setup.vocab.expert_count(), setup.vocab.expert_size(), max_size,
                         setup.primer);
}

void codec_internal::decode_primer(std::string_view packed_primer, const VocabTable& vocab,
                                   const TransitionMatrix& initial_matrix, uint64_t max_size,
                                   Primer& primer) {
  check_engine_shape(initial_matrix, EXPERT_COUNT, vocab.expert_size());
  decompress_impl(packed_primer, vocab, initial_matrix, router_of(initial_matrix), EXPERT_COUNT,
                  vocab.expert_size(), max_size, nullptr, &primer);
}
