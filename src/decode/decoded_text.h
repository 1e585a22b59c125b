// The decompressor's record of what it has decoded: the output text and its
// tokens, kept so that a back-reference finds its source again by token
// distance (in the output, or in the primer's tokens before it). Only
// codec_decoder.cpp includes it; it is apart so that the decoder's grammar
// reads on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "codec_primer.h"
#include "data_error.h"

namespace codec_internal::decoded {

using codec_detail::Primer;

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

[[noreturn]] inline void corrupt(const char* what) {
  throw brevix::StreamError(brevix::ErrorKind::damaged,
                            std::string("corrupt brevix stream: ") + what);
}

[[noreturn]] inline void throw_size_limit(uint64_t max_size) {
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

}  // namespace codec_internal::decoded
