// Format 2's compressor: the text cut into tokens, runs of at least
// MIN_COPY tokens that repeat earlier ones taken as copies, every other
// token coded by the token coder.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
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

// A run's key: the hashes of its first MIN_COPY tokens mixed.
uint64_t gram_of(const uint64_t* hashes) {
  uint64_t h = 0;
  for (uint32_t k = 0; k < MIN_COPY; ++k) h = mix64(h + hashes[k]);
  return h;
}

// Places of runs of MIN_COPY tokens by their key: the newest place of each
// key in a table, and for each place the one before it of the same key.
struct RunChains {
  std::vector<int64_t> prev;
  std::vector<int64_t> head;
  explicit RunChains(size_t places) : prev(places, -1) {
    size_t buckets = 1024;
    while (buckets < places) buckets *= 2;
    head.assign(buckets, -1);
  }
  int64_t newest(uint64_t gram) const { return head[gram & (head.size() - 1)]; }
  void enter(uint64_t gram, size_t place) {
    int64_t& h = head[gram & (head.size() - 1)];
    prev[place] = h;
    h = static_cast<int64_t>(place);
  }
};

// A primer's tokens indexed for the search, once per engine: their hashes
// and the chains of the runs that lie wholly in the primer.
struct PrimerRuns {
  std::vector<uint64_t> hashes;
  RunChains chains;
  explicit PrimerRuns(const PrimedStart& primed)
      : hashes(primed.tokens.size()), chains(primed.tokens.size()) {
    for (size_t k = 0; k < hashes.size(); ++k) hashes[k] = hash_bytes(primed.token_bytes(k));
    for (size_t k = 0; k + MIN_COPY <= hashes.size(); ++k) chains.enter(gram_of(&hashes[k]), k);
  }
};

const PrimerRuns& primer_runs(const PrimedStart& primed) {
  std::call_once(primed.index_once,
                 [&] { primed.index = std::make_shared<const PrimerRuns>(primed); });
  return *static_cast<const PrimerRuns*>(primed.index.get());
}

// A copy from a primer's tokens leaves the copied tokens out of the word
// contexts, which a text coded token by token would have taught; short
// ones cost more than that is worth (measured on the domain benchmark's
// logs and JSON).
constexpr uint32_t MIN_PRIMER_COPY = 16;

// Finds, for each token, the longest run of earlier tokens (at least
// MIN_COPY) that repeats the tokens from there, following the chain of
// earlier places keyed by MIN_COPY tokens' bytes, up to `probes` of them:
// the text's own places first (the nearest), then a primer's. Places count
// in the history: a primer's tokens, then the text's.
class RunFinder {
 public:
  RunFinder(std::string_view text, const std::vector<Token>& tokens, int probes,
            const PrimedStart* primed)
      : text_(text),
        tokens_(tokens),
        probes_(probes),
        primed_(primed),
        primer_(primed != nullptr ? &primer_runs(*primed) : nullptr),
        first_own_(primed != nullptr ? primed->tokens.size() : 0),
        hashes_(tokens.size()),
        own_(tokens.size()) {
    for (size_t i = 0; i < tokens.size(); ++i) hashes_[i] = hash_bytes(bytes(first_own_ + i));
    // Each place's key once, for find() and enter() to share.
    if (tokens.size() >= MIN_COPY) {
      grams_.resize(tokens.size() - MIN_COPY + 1);
      for (size_t i = 0; i < grams_.size(); ++i) grams_[i] = gram_of(&hashes_[i]);
    }
  }

  // The longest repeat (length, distance) starting at the text's token i,
  // or length 0.
  std::pair<uint32_t, uint32_t> find(size_t i) const {
    std::pair<uint32_t, uint32_t> best{0, 0};
    if (i + MIN_COPY > tokens_.size()) return best;
    const uint64_t gram = grams_[i];
    const size_t at = first_own_ + i;
    int probe = 0;
    const auto follow = [&](int64_t j, const RunChains& chains, size_t offset) {
      for (; j >= 0 && probe < probes_; j = chains.prev[static_cast<size_t>(j)], ++probe) {
        const size_t from = static_cast<size_t>(j) + offset;
        size_t len = 0;
        while (i + len < tokens_.size() && same(from + len, at + len)) ++len;
        if (len > best.first && (from >= first_own_ || len >= MIN_PRIMER_COPY))
          best = {static_cast<uint32_t>(len), static_cast<uint32_t>(at - from)};
        if (i + len == tokens_.size()) return true;
      }
      return false;
    };
    if (!follow(own_.newest(gram), own_, first_own_) && primer_ != nullptr)
      follow(primer_->chains.newest(gram), primer_->chains, 0);
    if (best.first < MIN_COPY) best = {0, 0};
    return best;
  }
  // Enters the text's token i as a place later repeats may start at.
  void enter(size_t i) {
    if (i + MIN_COPY <= tokens_.size()) own_.enter(grams_[i], i);
  }

 private:
  // The bytes of the history's token h.
  std::string_view bytes(size_t h) const {
    if (h < first_own_) return primed_->token_bytes(h);
    const Token& t = tokens_[h - first_own_];
    return text_.substr(t.start, t.word_len + t.spacing_len);
  }
  uint64_t hash_at(size_t h) const {
    return h < first_own_ ? primer_->hashes[h] : hashes_[h - first_own_];
  }
  bool same(size_t a, size_t b) const { return hash_at(a) == hash_at(b) && bytes(a) == bytes(b); }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  int probes_;
  const PrimedStart* primed_;
  const PrimerRuns* primer_;
  size_t first_own_;  // history places before the text's own: the primer's tokens
  std::vector<uint64_t> hashes_;
  std::vector<uint64_t> grams_;  // by place, the key of the MIN_COPY tokens from there
  RunChains own_;
};

int probes_of_level(int level) {
  static constexpr int PROBES[] = {2, 4, 8, 12, 16, 24, 32, 48, 64};
  return PROBES[std::clamp(level, 1, 9) - 1];
}

}  // namespace

std::vector<uint8_t> compress(const VocabView& vocab, std::string_view text, int level,
                              const PrimedStart* primed) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  if (text.size() > MAX_TEXT) throw std::length_error("text too large for one brevix stream");
  size_t lead = 0;
  const std::vector<Token> tokens = tokenize(text, lead);
  out = {primed != nullptr ? PRIMED_STREAM_TAG : STREAM_TAG, STREAM_MARK};
  for (uint64_t v : {uint64_t{text.size()}, uint64_t{lead}}) {
    const std::vector<uint8_t> bytes = encode_varint(v);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(lead));

  RangeEncoder enc(out);
  auto coder = primed != nullptr
                   ? std::make_unique<TokenCoder<RangeEncoder>>(vocab, *primed->models)
                   : std::make_unique<TokenCoder<RangeEncoder>>(vocab, text.size());
  RunFinder runs(text, tokens, probes_of_level(level), primed);
  // A copy may start once the history (a primer's tokens, then the text's)
  // holds a token.
  const size_t primer_tokens = primed != nullptr ? primed->tokens.size() : 0;
  std::string unused;
  uint64_t done = lead;
  size_t next_check = codec_detail::INTERRUPT_CHECK_TOKENS;
  for (size_t i = 0; i < tokens.size();) {
    if (i >= next_check) {
      codec_detail::check_interrupt();
      codec_detail::report_progress_share(i, tokens.size());
      next_check = i + codec_detail::INTERRUPT_CHECK_TOKENS;
    }
    if (primer_tokens + i > 0 && text.size() - done >= MIN_COPY) {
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
  const f2::PrimedStart* primed =
      setup.primer != nullptr ? &f2_primed_start(*setup.primer, setup.vocab) : nullptr;
  return f2::compress(f2_vocab(setup.vocab), text, level, primed);
}
