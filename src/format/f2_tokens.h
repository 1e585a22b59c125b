// Format 2's token coder: every decision about a token, written once for
// the encoder and the decoder (f2_models.h says how). docs/format.md,
// "Format 2", gives the same in prose; the two must agree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "f2_contexts.h"
#include "f2_models.h"
#include "f2_overlay.h"
#include "f2_speller.h"
#include "f2_text.h"

namespace f2 {

inline constexpr uint32_t MIN_COPY = 8;  // tokens

// What a stream's coder knows of the vocabulary: its entries by index
// (decoding) and an entry's index by its text (encoding; -1 for none).
struct VocabView {
  const void* table;
  uint32_t size;
  std::string_view (*entry)(const void* table, uint32_t index);
  int (*find)(const void* table, std::string_view key);
};

// Every model of a stream and the state they are keyed by, apart from the
// coder that codes through them. A primed engine keeps one, left by coding
// its primer's tokens, and every stream it primes starts over it: the
// stream's own state copies the small models and reads the large ones
// (contexts, counts, words, the speller's tables) through to the shared
// one, copying a piece only when it first changes it (f2_overlay.h).
class TokenState {
 public:
  TokenState(const VocabView& vocab, uint64_t text_size)
      : vocab_(vocab),
        speller_bits_(speller_table_bits(text_size)),
        word_escapes_(3),
        spacing_escapes_(2),
        known_(BitProb(60)),
        copy_flags_(16, BitProb(60)) {}

  // The state a primed stream starts in: `base`'s, which must outlive it
  // and stand on its own (no base of its own).
  TokenState(const VocabView& vocab, const TokenState& base)
      : vocab_(vocab),
        speller_bits_(base.speller_bits_),
        contexts_{ContextTable(OverBase{}, base.contexts_[0]),
                  ContextTable(OverBase{}, base.contexts_[1])},
        order0_(OverBase{}, base.order0_),
        word_counts_(OverBase{}, base.word_counts_),
        word_escapes_(base.word_escapes_),
        base_(&base),
        base_words_(base.word_total()),
        base_spacings_(base.spacing_total()),
        spacing_contexts_(OverBase{}, base.spacing_contexts_),
        spacing_counts_(OverBase{}, base.spacing_counts_),
        spacing_escapes_(base.spacing_escapes_),
        known_(base.known_),
        new_word_(base.new_word_),
        kinds_(base.kinds_),
        cases_(base.cases_),
        spacing_length_(base.spacing_length_),
        spacing_byte_(base.spacing_byte_),
        copy_flags_(base.copy_flags_),
        copy_length_(base.copy_length_),
        repeats_(base.repeats_),
        slots_(base.slots_),
        repeats_list_(base.repeats_list_),
        h1_(base.h1_),
        h2_(base.h2_),
        history_(base.history_),
        last_found_(base.last_found_),
        prev_copy_(base.prev_copy_),
        prev_case_(base.prev_case_),
        prev_kind_(base.prev_kind_),
        prev_spacing_(base.prev_spacing_) {}

  TokenState(TokenState&&) = default;

 protected:
  static constexpr uint32_t NO_ID = UINT32_MAX;

  struct WordInfo {
    uint64_t key_hash;   // hash_bytes of the key, kept so a token is hashed without its bytes
    uint32_t key_begin;  // in the arena of the state that added the word
    uint32_t key_len;
    bool verbatim;
    bool cased;             // its key has a letter casing changes
    uint8_t last_case = 3;  // 3: none yet
    uint8_t last_kind = 4;  // 4: none yet
  };

  // Words: the base's first, then this state's own.
  uint32_t word_total() const { return base_words_ + static_cast<uint32_t>(words_.size()); }
  WordInfo& word_info(uint32_t wid) {
    if (wid >= base_words_) return words_[wid - base_words_];
    return changed_words_.get(wid, [&](WordInfo& w) { w = base_->words_[wid]; });
  }
  std::string_view word_key(uint32_t wid, const WordInfo& info) const {
    const std::string& arena = wid < base_words_ ? base_->arena_ : arena_;
    return std::string_view(arena.data() + info.key_begin, info.key_len);
  }
  // The encoder's id of a word by its kind of key and key, or NO_ID.
  uint32_t find_word(const std::string& id_key) const {
    if (const auto it = ids_.find(id_key); it != ids_.end()) return it->second;
    return base_ != nullptr ? base_->find_word(id_key) : NO_ID;
  }
  // Spacings other than the three kinds: the base's first, then this
  // state's own.
  uint32_t spacing_total() const {
    return base_spacings_ + static_cast<uint32_t>(spacing_keys_.size());
  }
  const std::string& spacing_key(uint32_t sid) const {
    return sid < base_spacings_ ? base_->spacing_keys_[sid] : spacing_keys_[sid - base_spacings_];
  }
  // The encoder's id of a spacing, or NO_ID.
  uint32_t find_spacing(const std::string& spacing) const {
    if (const auto it = spacing_ids_.find(spacing); it != spacing_ids_.end()) return it->second;
    return base_ != nullptr ? base_->find_spacing(spacing) : NO_ID;
  }
  // Made when the first word is spelled: a stream of known words never
  // sets up the speller's tables.
  Speller& speller() {
    if (!speller_)
      speller_ = base_ != nullptr && base_->speller_
                     ? std::make_unique<Speller>(OverBase{}, *base_->speller_)
                     : std::make_unique<Speller>(speller_bits_);
    return *speller_;
  }

  static constexpr uint32_t NEW_WORD_SYMBOLS = 2 + 33;

  VocabView vocab_;
  int speller_bits_;
  std::unique_ptr<Speller> speller_;  // see speller()
  // Word contexts of orders 1 and 2, keyed by the previous one or two tokens.
  ContextTable contexts_[2];
  CountTree order0_;       // every symbol coded, by count
  CountTree word_counts_;  // every word coded, by count
  Exclusion excluded_;
  EscapeTable word_escapes_;
  const TokenState* base_ = nullptr;  // a primed stream's shared start
  uint32_t base_words_ = 0;
  uint32_t base_spacings_ = 0;
  std::vector<WordInfo> words_;                    // this state's own words
  CopiedPieces<WordInfo> changed_words_;           // base words this state changed, by id
  std::string arena_;                              // the words' keys, back to back
  std::unordered_map<std::string, uint32_t> ids_;  // encoder: kind of key + key -> word id
  ContextTable spacing_contexts_;
  CountTree spacing_counts_;
  Exclusion spacing_excluded_;
  EscapeTable spacing_escapes_;
  std::unordered_map<std::string, uint32_t> spacing_ids_;  // encoder
  std::vector<std::string> spacing_keys_;
  BitProb known_;
  FreqTable<NEW_WORD_SYMBOLS> new_word_;
  std::array<FreqTable<4>, 5 * 4> kinds_;           // by the word's last kind and the previous
  std::array<FreqTable<CASE_CODES>, 5 * 4> cases_;  // by the casing before and the word's last
  FreqTable<33> spacing_length_;
  FreqTable<6> spacing_byte_;
  std::vector<BitProb> copy_flags_;
  FreqTable<33> copy_length_;
  std::array<FreqTable<5>, 2> repeats_;  // by length bucket
  std::array<FreqTable<64>, 2> slots_;
  std::array<uint32_t, 4> repeats_list_{{0, 0, 0, 0}};
  uint64_t h1_ = 0, h2_ = 0;
  int history_ = 0;
  int last_found_ = -2;
  bool prev_copy_ = false;
  int prev_case_ = 4;
  int prev_kind_ = 0;
  uint64_t prev_spacing_ = 0;
  size_t last_word_size_ = 0;
  std::string key_, id_key_, scratch_, spacing_;
};

// The decisions about tokens, coded through a TokenState's models. The
// encoder hands in each token's word and spacing; the decoder gets them
// back.
template <class Coder>
class TokenCoder : public TokenState {
 public:
  // A stream from empty models.
  TokenCoder(const VocabView& vocab, uint64_t text_size) : TokenState(vocab, text_size) {}
  // A primed stream: from `base`, which must outlive the coder.
  TokenCoder(const VocabView& vocab, const TokenState& base) : TokenState(vocab, base) {}

  // Whether the next unit is a copy of earlier tokens: a decision coded
  // only where one could be (a token before, room for MIN_COPY more).
  int code_copy_flag(Coder& c, int copy) {
    const int found = std::clamp(last_found_ + 1, 0, 3);
    const size_t ctx =
        static_cast<size_t>((prev_copy_ ? 8 : 0) + found * 2 + (history_ >= 2 ? 1 : 0));
    copy = code_bit(c, copy_flags_[ctx], copy);
    prev_copy_ = copy != 0;
    return copy;
  }

  // A copy's length (MIN_COPY tokens or more) and distance (tokens back):
  // one of the last four distances, or a new one as a slot (bit length and
  // the bit below the leading one) and the bits below those.
  void code_copy(Coder& c, uint32_t& length, uint32_t& distance) {
    length = code_number(c, copy_length_, length - MIN_COPY) + MIN_COPY;
    const size_t bucket = length < 2 * MIN_COPY ? 0 : 1;
    uint32_t r = 0;
    if constexpr (!Coder::DECODING)
      while (r < 4 && repeats_list_[r] != distance) ++r;
    r = repeats_[bucket].code(c, r);
    if (r < 4) {
      distance = repeats_list_[r];
    } else {
      int b = distance == 0 ? 0 : 32 - __builtin_clz(distance);
      uint32_t slot = b < 2 ? static_cast<uint32_t>(b)
                            : static_cast<uint32_t>(2 * b - 2) + ((distance >> (b - 2)) & 1);
      slot = slots_[bucket].code(c, slot);
      if (slot < 2) {
        distance = slot;
      } else {
        b = static_cast<int>(slot / 2 + 1);
        distance = (1u << (b - 1)) | ((slot & 1) << (b - 2)) | code_raw(c, distance, b - 2);
      }
      r = 3;
    }
    if (distance == 0) corrupt("copy of distance 0");
    for (; r > 0; --r) repeats_list_[r] = repeats_list_[r - 1];
    repeats_list_[0] = distance;
  }

  // A token a copy repeated: the history, the casing context and the
  // spacing kind move on; no model counts it.
  void enter_copied(std::string_view word, std::string_view spacing) {
    const int code = case_of(word, key_, scratch_);
    const bool verbatim = code == CASE_VERBATIM;
    const int kind = kind_of(spacing);
    const bool cased = verbatim || has_cased_letter(key_, scratch_);
    note_token(token_hash(key_, verbatim, kind), cased ? code : -1, word, spacing, kind);
    last_found_ = 2;
  }

  // A coded token. Encoding: `word` and `spacing` are the token's. Decoding:
  // the token's bytes are appended to `out`, at most `room` of them.
  void code_token(Coder& c, std::string_view word, std::string_view spacing, std::string& out,
                  uint64_t room) {
    uint32_t wid = 0, sym = 0;
    int kind = 0, code = 0;
    bool fresh = false;
    if constexpr (!Coder::DECODING) {
      code = case_of(word, key_, scratch_);
      kind = kind_of(spacing);
      id_key_.assign(1, code == CASE_VERBATIM ? 'V' : 'L');
      id_key_.append(key_);
      const uint32_t found = find_word(id_key_);
      fresh = found == NO_ID;
      wid = fresh ? word_total() : found;
      sym = wid * 4 + static_cast<uint32_t>(kind);
    }
    const int top = std::min(history_, 2);
    const uint64_t keys[3] = {0, order1_key(h1_), order2_key(h2_, h1_)};
    // Each context is looked up once: learn() counts the token in the same
    // ones (no context is added to a table between the two).
    Context* contexts[3] = {nullptr, nullptr, nullptr};
    for (int o = top; o >= 1; --o) contexts[o] = contexts_[o - 1].find(keys[o]);
    excluded_.clear();
    int found_at = -2;
    uint32_t found_index = 0;
    for (int o = top; o >= 1 && found_at < 0; --o) {
      if (contexts[o] == nullptr) continue;
      const bool lower_follows = o > 1 && contexts[o - 1] != nullptr;
      if (code_in_context(c, *contexts[o], sym, found_index, o, last_found_ >= o, excluded_,
                          lower_follows, word_escapes_) == Level::FOUND)
        found_at = o;
    }
    if (found_at < 0 && order0_.distinct() > 0) {
      int escape = 0;
      if constexpr (!Coder::DECODING) escape = order0_.count(sym) == 0 ? 1 : 0;
      BitProb& e = word_escapes_.at(0, order0_.distinct(), order0_.total(), last_found_ >= 0);
      if (!code_bit(c, e, escape)) {
        sym = order0_.code(c, sym);
        found_at = 0;
      }
    }
    if (found_at >= 0) {
      wid = sym / 4;
      kind = static_cast<int>(sym % 4);
      if (wid >= word_total()) corrupt("word id out of range");
    } else {
      found_at = code_new_symbol(c, wid, kind, fresh, room);
      sym = wid * 4 + static_cast<uint32_t>(kind);
    }
    WordInfo& info = word_info(wid);
    // The next token's contexts are keyed by this one: asked for now, they
    // arrive while this token is finished and counted.
    const uint64_t hash = token_hash_of(info.key_hash, info.verbatim, kind);
    contexts_[0].prefetch(order1_key(hash));
    contexts_[1].prefetch(order2_key(h1_, hash));
    if (info.cased && !info.verbatim) {
      const size_t ctx = static_cast<size_t>(prev_case_ * 4 + info.last_case);
      code = static_cast<int>(cases_[ctx].code(c, static_cast<uint32_t>(code)));
    } else {
      code = info.verbatim ? CASE_VERBATIM : CASE_LOWER;
    }
    const std::string_view key = word_key(wid, info);
    if constexpr (Coder::DECODING) {
      const size_t start = out.size();
      if (info.verbatim)
        out.append(key);
      else
        append_cased(key, code, out);
      if (kind == KIND_OTHER) {
        code_other_spacing(c, spacing_, room - std::min<uint64_t>(room, key.size()));
        out.append(spacing_);
      } else {
        out.append(kind_spacing(kind));
      }
      if (out.size() - start > room) corrupt("text beyond its declared size");
      word = std::string_view(out).substr(start, key.size());
      spacing = std::string_view(out).substr(start + key.size());
    } else if (kind == KIND_OTHER) {
      spacing_.assign(spacing);
      code_other_spacing(c, spacing_, room);
    }
    last_word_size_ = key.size();
    learn(sym, wid, found_at, found_index, top, keys, contexts, code);
    note_token(hash, info.cased ? code : -1, word, spacing, kind);
    last_found_ = found_at;
  }

  // The bytes of the word code_token coded last.
  size_t last_word_size() const { return last_word_size_; }

 private:
  static constexpr int NEW_SPELLED = 0;
  static constexpr int NEW_SPELLED_VERBATIM = 1;

  // A symbol no context offered: a word already known with a spacing kind
  // new to it (the word by its count among the words coded so far), or a
  // word new to the stream (a vocabulary entry or spelled); then its kind.
  // Returns -1 or -2 for the two.
  int code_new_symbol(Coder& c, uint32_t& wid, int& kind, bool fresh, uint64_t room) {
    // Before the first word every word is new, and nothing is coded.
    const int known = word_total() == 0 ? 0 : code_bit(c, known_, fresh ? 0 : 1);
    if (known) {
      if (word_counts_.total() == 0) corrupt("a known word before any word");
      wid = word_counts_.code(c, wid);
      if (wid >= word_total()) corrupt("word id out of range");
    } else {
      register_new_word(c, room);
      wid = word_total() - 1;
    }
    const size_t ctx = static_cast<size_t>(word_info(wid).last_kind * 4 + prev_kind_);
    kind = static_cast<int>(kinds_[ctx].code(c, static_cast<uint32_t>(kind)));
    return known ? -1 : -2;
  }

  void register_new_word(Coder& c, uint64_t room) {
    uint32_t how = NEW_SPELLED;
    int index = -1;
    if constexpr (!Coder::DECODING) {
      const bool verbatim_in = id_key_[0] == 'V';
      if (!verbatim_in) index = vocab_.find(vocab_.table, key_);
      if (verbatim_in) how = NEW_SPELLED_VERBATIM;
      if (index >= 0)
        how = 2 + static_cast<uint32_t>(32 - __builtin_clz(static_cast<uint32_t>(index) + 1));
    }
    how = new_word_.code(c, how);
    if (how >= 2) {
      const int b = static_cast<int>(how - 2);
      if (b == 0) corrupt("vocabulary index of no bits");
      const uint32_t v = (1u << (b - 1)) | code_raw(c, static_cast<uint32_t>(index) + 1, b - 1);
      if (v - 1 >= vocab_.size) corrupt("vocabulary index out of range");
      key_.assign(vocab_.entry(vocab_.table, v - 1));
      if (key_.empty()) corrupt("word of no bytes");
    } else {
      bool too_long = false;
      speller().code(c, key_, std::min<uint64_t>(Speller::MAX_WORD, room), too_long);
      if (too_long) corrupt("spelled word beyond its text");
    }
    add_word(key_, how == NEW_SPELLED_VERBATIM);
  }

  void add_word(std::string_view key, bool verbatim) {
    WordInfo info{hash_bytes(key), static_cast<uint32_t>(arena_.size()),
                  static_cast<uint32_t>(key.size()), verbatim,
                  verbatim || has_cased_letter(key, scratch_)};
    if (arena_.size() + key.size() > UINT32_MAX) corrupt("words beyond 4 GiB");
    arena_.append(key);
    if constexpr (!Coder::DECODING) {
      id_key_.assign(1, verbatim ? 'V' : 'L');
      id_key_.append(key);
      ids_.emplace(id_key_, word_total());
    }
    words_.push_back(info);
  }

  // Spacing other than one space, nothing or one line feed: its id among
  // the spacings met so far, by the previous such spacing (order 1) or
  // among all (order 0), or spelled when new: a length and each byte.
  void code_other_spacing(Coder& c, std::string& spacing, uint64_t room) {
    uint32_t sid = 0;
    bool fresh = false;
    if constexpr (!Coder::DECODING) {
      sid = find_spacing(spacing);
      fresh = sid == NO_ID;
      if (fresh) {
        sid = spacing_total();
        spacing_ids_.emplace(spacing, sid);
        spacing_keys_.push_back(spacing);
      }
    }
    spacing_excluded_.clear();
    bool found = false;
    const uint64_t key = mix64(prev_spacing_ + 7);
    uint32_t index = 0;
    if (const Context* ctx = spacing_contexts_.find(key))
      found = code_in_context(c, *ctx, sid, index, 1, false, spacing_excluded_, false,
                              spacing_escapes_) == Level::FOUND;
    if (!found && spacing_counts_.distinct() > 0) {
      BitProb& e =
          spacing_escapes_.at(0, spacing_counts_.distinct(), spacing_counts_.total(), false);
      if (!code_bit(c, e, fresh ? 1 : 0)) {
        sid = spacing_counts_.code(c, sid);
        found = true;
      }
    }
    if (found) {
      if (sid >= spacing_total()) corrupt("spacing id out of range");
      if constexpr (Coder::DECODING) spacing = spacing_key(sid);
    } else {
      const uint32_t len = code_number(c, spacing_length_, static_cast<uint32_t>(spacing.size()));
      if (len == 0 || len > room) corrupt("spacing beyond its text");
      if constexpr (Coder::DECODING) spacing.clear();
      for (uint32_t k = 0; k < len; ++k) {
        uint32_t b = 0;
        if constexpr (!Coder::DECODING)
          b = static_cast<uint32_t>(space_byte_index(static_cast<unsigned char>(spacing[k])));
        b = spacing_byte_.code(c, b);
        if constexpr (Coder::DECODING) spacing.push_back(static_cast<char>(SPACE_BYTES[b]));
      }
      if constexpr (Coder::DECODING) {
        sid = spacing_total();
        spacing_keys_.push_back(spacing);
      }
    }
    spacing_contexts_.get(key).add(sid, COUNT_STEP, COUNT_STEP);
    spacing_counts_.add(sid);
    prev_spacing_ = sid + 1;
  }

  // Counts the symbol: the order that found it and every order above (a
  // symbol new to a context starting with 1 to 7 by how likely the order
  // that found it made it), order 0 when no word context had it, and the
  // word among all words.
  // A symbol new to the orders above the one that found it cannot be in
  // their contexts (it would have been on offer there), so it is appended
  // without a search. `contexts` are those code_token found (null: none
  // yet, made here).
  void learn(uint32_t sym, uint32_t wid, int found_at, uint32_t found_index, int top,
             const uint64_t (&keys)[3], Context* const (&contexts)[3], int code) {
    uint64_t f = 0, tf = 0, nf = 0;
    if (found_at >= 1) {
      const Context& ctx = *contexts[found_at];
      f = ctx.entries[found_index].count;
      tf = ctx.total;
      nf = ctx.entries.size();
    } else if (found_at == 0) {
      f = COUNT_STEP * uint64_t{order0_.count(sym)};
      tf = COUNT_STEP * uint64_t{order0_.total()};
      nf = order0_.distinct();
    }
    for (int o = top; o >= std::max(found_at, 1); --o) {
      Context& ctx = contexts[o] != nullptr ? *contexts[o] : contexts_[o - 1].get(keys[o]);
      if (o == found_at) {
        ctx.bump(found_index, COUNT_STEP);
        continue;
      }
      uint32_t start = 1;
      if (f > 0) {
        const uint64_t s0 = tf > nf + f ? tf - nf - f + COUNT_STEP : COUNT_STEP;
        const uint64_t cf = 2 * f * (ctx.total + 6);
        const uint64_t sf = s0 + ctx.total;
        start = cf < 6 * sf ? 1 + (cf > sf) + (cf >= 4 * sf)
                            : 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      }
      ctx.add_new(sym, start);
    }
    if (found_at <= 0) order0_.add(sym);
    word_counts_.add(wid);
    WordInfo& info = word_info(wid);
    if (info.cased && !info.verbatim) info.last_case = static_cast<uint8_t>(code);
    info.last_kind = static_cast<uint8_t>(sym % 4);
  }

  // Moves the history and the casing context past a token. `code` is its
  // casing code, CASE_VERBATIM for a verbatim word with letters, -1 for a
  // word without cased letters.
  void note_token(uint64_t hash, int code, std::string_view word, std::string_view spacing,
                  int kind) {
    h2_ = h1_;
    h1_ = hash;
    history_ = std::min(history_ + 1, 2);
    if (ends_sentence(word) || ends_paragraph(spacing))
      prev_case_ = 4;
    else if (code >= 0)
      prev_case_ = code;
    prev_kind_ = kind;
  }

  static uint64_t order1_key(uint64_t h1) { return mix64(h1 + 1); }
  static uint64_t order2_key(uint64_t h2, uint64_t h1) {
    return mix64(h2 * 0x9E3779B97F4A7C15ull + h1 + 2);
  }

  void append_cased(std::string_view key, int code, std::string& out) {
    if (code == CASE_LOWER) {
      out.append(key);
      return;
    }
    apply_case(key, code, scratch_);
    out.append(scratch_);
  }
};

}  // namespace f2
