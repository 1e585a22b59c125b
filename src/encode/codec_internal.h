// What the compressor's sources share: the text as interned token keys,
// the coding of a spacing and the unit coder, for the compressor's token
// parsers. The stream's grammar they write is stream_format.h's. Private
// to the compressor's sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ans_encoder.h"
#include "codec.h"
#include "codec_report.h"
#include "router.h"
#include "stream_format.h"
#include "tokenizer.h"
#include "word_ids.h"

namespace codec_internal {

// A token's identity: the id of its word in the high half, the id of its
// spacing in the low half. Two tokens are equal (same word bytes, same
// spacing bytes) exactly when their keys are equal.
using TokenKey = uint64_t;

inline uint32_t word_id_of(TokenKey key) { return static_cast<uint32_t>(key >> 32); }

inline uint32_t spacing_id_of(TokenKey key) { return static_cast<uint32_t>(key); }

// What the compressor needs to know about one distinct word.
struct WordInfo {
  int32_t global_idx;  // vocabulary index, or -1 for a word coded as a literal
  int8_t casing;       // casing code
  bool has_casing;     // the word has a letter, so a casing code is coded
  int8_t expert;       // the router's expert for the word wherever it occurs
};

// Interns the words and spacings of one text, so that the compressor looks
// each distinct word up once and compares tokens as integers.
//
// A table may extend a base table that stays unchanged (a primed engine's,
// shared by every call): words and spacings the base knows keep the base's
// ids, new ones get ids after the base's, so keys of the base's tokens and
// of the new text compare as they would in one table.
class TokenTable {
 public:
  TokenTable(const VocabTable& vocab, const TokenTable* base = nullptr)
      : vocab_(vocab),
        expert_size_(vocab.expert_size()),
        base_(base),
        word_base_(base != nullptr ? static_cast<uint32_t>(base->word_count()) : 0),
        spacing_base_(base != nullptr ? base->spacing_count() : 0) {
    if (base == nullptr) spacings_ = {" ", ""};
  }

  TokenKey key_of(std::string_view word, std::string_view spacing) {
    return TokenKey{word_id(word)} << 32 | spacing_id(spacing);
  }
  const WordInfo& info(uint32_t word_id) const {
    return word_id < word_base_ ? base_->info(word_id) : infos_[word_id - word_base_];
  }
  size_t word_count() const { return word_base_ + infos_.size(); }
  // Word ids below this belong to the base table.
  uint32_t base_word_count() const { return word_base_; }
  std::string_view word(TokenKey key) const {
    const uint32_t id = word_id_of(key);
    return id < word_base_ ? base_->word(key) : word_ids_.word(id - word_base_);
  }
  std::string_view spacing(TokenKey key) const {
    const uint32_t id = spacing_id_of(key);
    return id < spacing_base_ ? base_->spacing(key) : spacings_[id - spacing_base_];
  }

 private:
  uint32_t spacing_count() const { return spacing_base_ + static_cast<uint32_t>(spacings_.size()); }

  uint32_t find_word(std::string_view w, uint32_t hash) const {
    if (base_ != nullptr) {
      const uint32_t known = base_->find_word(w, hash);
      if (known != WordIds::ABSENT) return known;
    }
    const uint32_t own = word_ids_.find(w, hash);
    return own == WordIds::ABSENT ? own : word_base_ + own;
  }

  uint32_t word_id(std::string_view w) {
    const uint32_t hash = WordIds::hash_of(w);
    const uint32_t known = find_word(w, hash);
    if (known != WordIds::ABSENT) return known;
    infos_.push_back(describe(w));
    return word_base_ + word_ids_.add(w, hash);
  }

  uint32_t find_spacing(std::string_view sp) const {
    if (base_ != nullptr) {
      const uint32_t known = base_->find_spacing(sp);
      if (known != WordIds::ABSENT) return known;
    }
    const auto it = spacing_ids_.find(sp);
    return it == spacing_ids_.end() ? WordIds::ABSENT : it->second;
  }

  uint32_t spacing_id(std::string_view sp) {
    if (sp.size() == 1 && sp[0] == ' ') return 0;
    if (sp.empty()) return 1;
    const uint32_t known = find_spacing(sp);
    if (known != WordIds::ABSENT) return known;
    const uint32_t id = spacing_count();
    spacing_ids_.emplace(sp, id);
    spacings_.push_back(sp);
    return id;
  }

  // A word is coded as a vocabulary word exactly when its lower-case form is
  // a key and its casing code can rebuild it; every other word is a
  // literal, counted under the last expert.
  WordInfo describe(std::string_view w) {
    WordInfo info{-1, static_cast<int8_t>(get_casing(w)), has_cased_letter(w), LITERAL_EXPERT};
    if (info.casing == CASING_MIXED) return info;
    assign_lower(lower_, w);
    const int found = vocab_.find(lower_);
    if (found >= 0) {
      info.global_idx = found;
      info.expert = static_cast<int8_t>(found / expert_size_);
    }
    return info;
  }

  const VocabTable& vocab_;
  const int expert_size_;
  const TokenTable* base_;
  const uint32_t word_base_;
  const uint32_t spacing_base_;
  WordIds word_ids_;  // own ids, less word_base_
  std::unordered_map<std::string_view, uint32_t> spacing_ids_;
  std::vector<WordInfo> infos_;             // by word id less word_base_
  std::vector<std::string_view> spacings_;  // by spacing id less spacing_base_
  std::string lower_;
};

template <typename Stream>
void write_spacing(Stream& stream, std::string_view sp, AdaptiveModel& sp_model,
                   AdaptiveModel& len_model, AdaptiveModel& char_model) {
  if (sp.size() == 1 && sp[0] == ' ') {
    stream.write_adaptive(sp_model, SPACING_ONE_SPACE);
  } else if (sp.empty()) {
    stream.write_adaptive(sp_model, SPACING_EMPTY);
  } else {
    stream.write_adaptive(sp_model, SPACING_LITERAL);
    write_number_to(stream, static_cast<int>(sp.size()), len_model);
    for (unsigned char c : sp) stream.write_adaptive(char_model, c);
  }
}

// The text as token keys, with the table of the words and spacings behind
// them.
struct KeyedTokens {
  uint32_t leading_len;
  std::vector<TokenKey> keys;
  TokenTable table;
};

// What a marked copy distance field tells about its copy: where the copied
// run starts in the history and how many tokens it holds.
inline uint64_t copy_note(int32_t position, int32_t length) {
  return static_cast<uint64_t>(static_cast<uint32_t>(position)) << 32 |
         static_cast<uint32_t>(length);
}
inline int32_t copy_note_position(uint64_t note) { return static_cast<int32_t>(note >> 32); }
inline int32_t copy_note_length(uint64_t note) { return static_cast<int32_t>(note & 0xFFFFFFFFu); }

// Records coded units in one stream, keeping the models, the router and the
// previous expert exactly as the decoder will see them after each unit.
class UnitCoder {
 public:
  // A fresh stream's models come from the template of EXPERT_COUNT experts,
  // the only expert count the codec accepts (checked before coding).
  // `start_router` is the router state a fresh stream starts from (an
  // engine keeps it built).
  UnitCoder(const RouterState& start_router, int expert_size, size_t text_size,
            codec_detail::CompressReport* report)
      : UnitCoder(initial_stream_models(), start_router, 0, expert_size, text_size, report) {}

  // Starting from the state some earlier coding left (a primer's).
  UnitCoder(const StreamModels& models, const RouterState& router, int prev_expert, int expert_size,
            size_t text_size, codec_detail::CompressReport* report)
      : models_(models),
        router_(router),
        prev_expert_(prev_expert),
        expert_size_(expert_size),
        report_(report) {
    // English takes about one action per byte: a short text's actions then
    // fit the first chunk as reserved, and a long text's chunk table is
    // rarely regrown.
    stream_.reserve(text_size + text_size / 4 + 64);
  }

  const StreamModels& models() const { return models_; }
  const RouterState& router() const { return router_; }
  int prev_expert() const { return prev_expert_; }

  // A word coded by its vocabulary entry (info.global_idx >= 0).
  void vocab_word(const WordInfo& info, std::string_view sp) {
    count_unit();
    const int predicted_expert = router_.predict(prev_expert_);
    const int actual_expert = info.global_idx / expert_size_;
    const int local_idx = info.global_idx % expert_size_;
    const bool predicted = actual_expert == predicted_expert;
    if (predicted) {
      out(codec_detail::BITS_TAG).write_adaptive(models_.tag_model, TAG_PREDICTED);
    } else {
      out(codec_detail::BITS_TAG).write_adaptive(models_.tag_model, TAG_OTHER_EXPERT);
      out(codec_detail::BITS_EXPERT).write_adaptive(models_.expert_model, actual_expert);
    }
    auto index = out(codec_detail::BITS_INDEX);
    write_number_to(index, local_idx, models_.local_idx_bits);
    if (info.has_casing)
      out(codec_detail::BITS_CASING).write_adaptive(models_.casing_model, info.casing);
    router_.update(prev_expert_, actual_expert);
    auto spacing = out(codec_detail::BITS_SPACING);
    write_spacing(spacing, sp, models_.spacing_model, models_.char_len_bits, models_.char_model);
    prev_expert_ = actual_expert;
    if (report_)
      report_->units.push_back({predicted ? codec_detail::CodedUnit::VOCAB_PREDICTED
                                          : codec_detail::CodedUnit::VOCAB_OTHER_EXPERT});
  }

  // A word spelled byte by byte, whatever the vocabulary holds.
  void literal_word(std::string_view w, std::string_view sp) {
    count_unit();
    out(codec_detail::BITS_TAG).write_adaptive(models_.tag_model, TAG_LITERAL);
    auto literal = out(codec_detail::BITS_LITERAL);
    write_number_to(literal, static_cast<int>(w.size()), models_.char_len_bits);
    for (unsigned char c : w) literal.write_adaptive(models_.char_model, c);
    router_.update(prev_expert_, LITERAL_EXPERT);
    auto spacing = out(codec_detail::BITS_SPACING);
    write_spacing(spacing, sp, models_.spacing_model, models_.char_len_bits, models_.char_model);
    prev_expert_ = LITERAL_EXPERT;
    if (report_) report_->units.push_back({codec_detail::CodedUnit::LITERAL});
  }

  // A copy of the `length` tokens `dist` back, the first of which is token
  // `position` of the history (primer tokens first); `copied` are the keys
  // of the tokens it produces, whose experts drive the router.
  void back_reference(int32_t dist, int32_t length, int32_t position, const TokenKey* copied,
                      const TokenTable& table) {
    count_unit();
    out(codec_detail::BITS_TAG).write_adaptive(models_.tag_model, TAG_BACK_REFERENCE);
    auto distance = out(codec_detail::BITS_COPY_DISTANCE);
    write_number_to(distance, dist, models_.dist_bits);
    // Another source of the same tokens at a distance of another bit length
    // decodes to the same text: the payload may take it to mend a state the
    // decoder would misread.
    if (dist >= 2) stream_.mark_last_number(copy_note(position, length));
    auto copy_length = out(codec_detail::BITS_COPY_LENGTH);
    write_number_to(copy_length, length, models_.len_bits);
    for (int32_t k = 0; k < length; ++k) {
      const int ae = table.info(word_id_of(copied[k])).expert;
      router_.update(prev_expert_, ae);
      prev_expert_ = ae;
    }
    if (report_) report_->units.push_back({codec_detail::CodedUnit::BACK_REFERENCE, dist, length});
  }

  PackedANSStream take_stream() { return std::move(stream_); }

 private:
  // The stream, counting what each decision costs into the report's class
  // when there is a report.
  class TalliedStream {
   public:
    TalliedStream(PackedANSStream& stream, double* bits) : stream_(stream), bits_(bits) {}
    void write_adaptive(AdaptiveModel& model, int sym) {
      if (bits_ != nullptr) {
        int cum = 0, freq = 0, total = 0;
        model.get_stats(sym, cum, freq, total);
        *bits_ += std::log2(static_cast<double>(total) / freq);
      }
      stream_.write_adaptive(model, sym);
    }
    void write_uniform(int val, int bits) {
      if (bits_ != nullptr) *bits_ += bits;
      stream_.write_uniform(val, bits);
    }

   private:
    PackedANSStream& stream_;
    double* bits_;
  };
  TalliedStream out(codec_detail::BitClass cls) {
    return TalliedStream(stream_, report_ != nullptr ? &report_->bits[cls] : nullptr);
  }

  // Long texts give the caller a chance to abandon the call now and then.
  void count_unit() {
    if (++units_ % codec_detail::INTERRUPT_CHECK_TOKENS == 0) codec_detail::check_interrupt();
  }

  uint32_t units_ = 0;
  StreamModels models_;
  PackedANSStream stream_;
  RouterState router_;
  int prev_expert_;
  const int expert_size_;
  codec_detail::CompressReport* report_;
};

// Reports `done` of `total` tokens coded as that share of the coding's
// stretch of the progress report.
inline void report_tokens_coded(int64_t done, int64_t total) {
  if (total <= 0 || done < 0) return;
  codec_detail::report_progress_share(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
}
// Tokens coded between two progress reports of the greedy parse.
inline constexpr int32_t PROGRESS_REPORT_TOKENS = 4096;

// Tokenizes `text` and interns its tokens; words and spacings longer than a
// token can carry are spread over several tokens. Progress is reported in
// the bytes [0, progress_end) as the work goes.
KeyedTokens key_tokens(std::string_view text, const VocabTable& vocab,
                       const VocabKeyIndex& key_index, const codec_detail::Primer* primer,
                       uint64_t progress_end);

// How a level above the default searches for its coded units.
struct PricedParseSettings {
  int32_t match_candidates;  // earlier runs of three tokens examined per position
  int32_t nice_length;       // a run at least this long is taken at once
  int32_t window;            // tokens coded under one snapshot of prices
  int32_t lookahead;         // tokens parsed beyond the window before choosing its units
  int32_t parses;            // whole parses tried, keeping the smallest stream (1 or 2)
};

// The priced parse's recuts (codec_recut.cpp), each into tokens that decode
// to the same bytes: every line break that pays for it becomes a token of
// its own; a phrase that costs more than its words becomes its words; the
// leading whitespace moves from the header into tokens of an empty word.
void cut_line_breaks(KeyedTokens& tokens);
void split_costly_phrases(KeyedTokens& tokens, int expert_size);
void leading_whitespace_to_tokens(KeyedTokens& tokens, std::string_view text);

// Codes the tokens choosing, for every position, the unit (vocabulary word,
// literal word, or a copy of any earlier run of any length) that keeps the
// estimated size of the stream smallest under the models as they stand.
// Line breaks, costly phrases and long leading whitespace are first recut
// into tokens that decode to the same bytes for less.
// On return `tokens.keys` holds the token list the stream decodes to, which
// may differ from the tokenizer's (a phrase coded word by word, a line break
// as a token of its own, the leading whitespace in tokens).
// With a primer, coding starts from its state and copies may take their
// source from its tokens.
PackedANSStream code_tokens_priced(KeyedTokens& tokens, std::string_view text,
                                   const RouterState& start_router, int expert_size,
                                   const PricedParseSettings& settings,
                                   const codec_detail::Primer* primer,
                                   codec_detail::CompressReport* report);

}  // namespace codec_internal
