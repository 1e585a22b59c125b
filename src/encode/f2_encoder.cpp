// Format 2's compressor: the text cut into tokens, runs of at least
// MIN_COPY tokens that repeat earlier ones taken as copies, every other
// token coded by the token coder.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "casing.h"
#include "codec.h"
#include "f2_codec.h"
#include "f2_range_encoder.h"
#include "f2_stream.h"
#include "f2_tokenizer.h"
#include "f2_tokens.h"
#include "varint.h"

namespace f2 {

namespace {

// Finds, for each token, the longest run of earlier tokens (at least
// MIN_COPY) that repeats the tokens from there, following a chain of
// earlier places keyed by MIN_COPY tokens' bytes, up to `probes` of them.
class RunFinder {
 public:
  RunFinder(std::string_view text, const std::vector<Token>& tokens, int probes)
      : text_(text),
        tokens_(tokens),
        probes_(probes),
        hashes_(tokens.size()),
        prev_(tokens.size(), -1) {
    for (size_t i = 0; i < tokens.size(); ++i) hashes_[i] = hash_bytes(bytes(i));
    // Each place's key once, for find() and enter() to share.
    if (tokens.size() >= MIN_COPY) {
      grams_.resize(tokens.size() - MIN_COPY + 1);
      for (size_t i = 0; i < grams_.size(); ++i) grams_[i] = gram(i);
    }
    size_t buckets = 1024;
    while (buckets < tokens.size()) buckets *= 2;
    head_.assign(buckets, -1);
  }

  // The longest repeat (length, distance) starting at token i, or length 0.
  std::pair<uint32_t, uint32_t> find(size_t i) const {
    std::pair<uint32_t, uint32_t> best{0, 0};
    if (i + MIN_COPY > tokens_.size()) return best;
    int64_t j = head_[grams_[i] & (head_.size() - 1)];
    for (int probe = 0; j >= 0 && probe < probes_; j = prev_[static_cast<size_t>(j)], ++probe) {
      const auto from = static_cast<size_t>(j);
      size_t len = 0;
      while (i + len < tokens_.size() && same(from + len, i + len)) ++len;
      if (len > best.first) best = {static_cast<uint32_t>(len), static_cast<uint32_t>(i - from)};
      if (i + len == tokens_.size()) break;
    }
    if (best.first < MIN_COPY) best = {0, 0};
    return best;
  }
  // Enters token i as a place later repeats may start at.
  void enter(size_t i) {
    if (i + MIN_COPY > tokens_.size()) return;
    int64_t& head = head_[grams_[i] & (head_.size() - 1)];
    prev_[i] = head;
    head = static_cast<int64_t>(i);
  }

 private:
  std::string_view bytes(size_t i) const {
    return text_.substr(tokens_[i].start, tokens_[i].word_len + tokens_[i].spacing_len);
  }
  bool same(size_t a, size_t b) const { return hashes_[a] == hashes_[b] && bytes(a) == bytes(b); }
  uint64_t gram(size_t i) const {
    uint64_t h = 0;
    for (uint32_t k = 0; k < MIN_COPY; ++k) h = mix64(h + hashes_[i + k]);
    return h;
  }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  int probes_;
  std::vector<uint64_t> hashes_;
  std::vector<uint64_t> grams_;  // by place, the key of the MIN_COPY tokens from there
  std::vector<int64_t> prev_;
  std::vector<int64_t> head_;
};

int probes_of_level(int level) {
  static constexpr int PROBES[] = {2, 4, 8, 12, 16, 24, 32, 48, 64};
  return PROBES[std::clamp(level, 1, 9) - 1];
}

}  // namespace

std::vector<uint8_t> compress(const VocabView& vocab, std::string_view text, int level) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  if (text.size() > MAX_TEXT) throw std::length_error("text too large for one brevix stream");
  size_t lead = 0;
  const std::vector<Token> tokens = tokenize(text, lead);
  out = {STREAM_TAG, STREAM_MARK};
  for (uint64_t v : {uint64_t{text.size()}, uint64_t{lead}}) {
    const std::vector<uint8_t> bytes = encode_varint(v);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(lead));

  RangeEncoder enc(out);
  auto coder = std::make_unique<TokenCoder<RangeEncoder>>(vocab, text.size());
  RunFinder runs(text, tokens, probes_of_level(level));
  std::string unused;
  uint64_t done = lead;
  size_t next_check = codec_detail::INTERRUPT_CHECK_TOKENS;
  for (size_t i = 0; i < tokens.size();) {
    if (i >= next_check) {
      codec_detail::check_interrupt();
      codec_detail::report_progress_share(i, tokens.size());
      next_check = i + codec_detail::INTERRUPT_CHECK_TOKENS;
    }
    if (i > 0 && text.size() - done >= MIN_COPY) {
      auto [length, distance] = runs.find(i);
      if (coder->code_copy_flag(enc, length > 0 ? 1 : 0)) {
        coder->code_copy(enc, length, distance);
        for (uint32_t k = 0; k < length; ++k, ++i) {
          const Token& t = tokens[i];
          coder->enter_copied(text.substr(t.start, t.word_len),
                              text.substr(t.start + t.word_len, t.spacing_len));
          runs.enter(i);
          done += t.word_len + t.spacing_len;
        }
        continue;
      }
    }
    const Token& t = tokens[i];
    coder->code_token(enc, text.substr(t.start, t.word_len),
                      text.substr(t.start + t.word_len, t.spacing_len), unused, UINT64_MAX);
    runs.enter(i);
    done += t.word_len + t.spacing_len;
    ++i;
  }
  enc.finish();
  return out;
}

}  // namespace f2

std::vector<uint8_t> codec_detail::compress_stream_f2(const CodecSetup& setup,
                                                      std::string_view text, int level) {
  check_level(level);
  return f2::compress(f2_vocab(setup.vocab), text, level);
}
