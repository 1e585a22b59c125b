// The rANS encoder: coding requests are recorded as they come and coded
// backwards at the end, so the decoder (decode/ans_decoder.h) reads them forwards.
// The models, the coder's bounds and the number format it writes are the
// format's (ans_common.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ans_common.h"

// One recorded coding request; the encoder codes them all at finalize().
struct ANSAction {
  enum Type : int32_t { ADAPTIVE = 0, UNIFORM = 1 };
  Type type = ADAPTIVE;
  int32_t cum_low = 0;
  int32_t freq = 0;
  int32_t total_val = 0;
  int32_t val = 0;
  int32_t bits = 0;
};

struct ANSStream {
  std::vector<ANSAction> actions;

  void write_adaptive(AdaptiveModel& model, int sym);
  void write_uniform(int val, int bits);
  std::vector<uint8_t> finalize() const;

  // Like finalize(), but starts the coder from `initial_state` (the decoder
  // never looks at its final state, so any start decodes to the same values)
  // and returns nothing when the payload would not decode: with the fixed
  // renormalisation thresholds a state below the decoder's bound right after
  // an emitted word makes the decoder take in the next word one step early.
  // Stops at the first such state.
  std::optional<std::vector<uint8_t>> finalize_checked(uint64_t initial_state) const;
};

// Other codings of the marked numbers of a stream (a bit-length symbol of
// one model and the raw field after it) that decode to the same text, such
// as a copy whose tokens also occur at a distance of another bit length.
// The coder asks for them only when a payload would not decode.
class NumberAlternatives {
 public:
  // The smallest value of at least `from` that the number marked with `note`
  // (coded as `coded`) may take instead, of another bit length, at least 2
  // and below 2^PackedANSStream::SHORT_FIELD_BITS; false when none is.
  virtual bool next_value(uint64_t note, uint32_t coded, uint32_t from, uint32_t& value) const = 0;
  // The marked numbers' model as it stood before the stream's first symbol.
  virtual const AdaptiveModel& start_model() const = 0;
  // Called now and then while a payload is coded, so that the caller may
  // abandon a long one.
  virtual void poll() const {}

 protected:
  ~NumberAlternatives() = default;
};

// What a stream records per action or per marked number, in chunks of at
// most CHUNK_RECORDS: a long text's actions outgrow any guess made up front,
// and one vector would then copy them all into one twice as large, holding
// both at its peak. Every chunk but the first is allocated whole when the
// one before is full; the first grows as a vector from the size reserved,
// so that a short text allocates only what it uses.
template <typename T>
class ChunkedRecords {
 public:
  static constexpr size_t CHUNK_BITS = 16;
  static constexpr size_t CHUNK_RECORDS = size_t{1} << CHUNK_BITS;

  void push_back(T record) {
    if ((size_ & (CHUNK_RECORDS - 1)) == 0 && size_ >> CHUNK_BITS == chunks_.size()) add_chunk();
    tail_->push_back(record);
    ++size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T operator[](size_t k) const { return chunks_[k >> CHUNK_BITS][k & (CHUNK_RECORDS - 1)]; }
  T& operator[](size_t k) { return chunks_[k >> CHUNK_BITS][k & (CHUNK_RECORDS - 1)]; }
  T back() const { return (*this)[size_ - 1]; }
  // Sizes the first chunk and the table of chunks for about n records.
  void reserve(size_t n) {
    first_chunk_records_ = std::min(n, CHUNK_RECORDS);
    chunks_.reserve((n + CHUNK_RECORDS - 1) >> CHUNK_BITS);
  }

 private:
  void add_chunk() {
    chunks_.emplace_back().reserve(chunks_.size() == 1 ? first_chunk_records_ : CHUNK_RECORDS);
    tail_ = &chunks_.back();
  }

  std::vector<std::vector<T>> chunks_;
  std::vector<T>* tail_ = nullptr;  // the chunk being filled
  size_t size_ = 0;
  size_t first_chunk_records_ = 0;
};

using ActionWords = ChunkedRecords<uint32_t>;

// The same encoder with each action packed into one 32-bit word instead of
// six 32-bit fields: a sixth of the memory for long texts, identical
// payloads. An adaptive action keeps its model's number (up to 14 models per
// stream), cumulative low and frequency (each below 2^14); its total is
// rebuilt at the end from how each model's total moved: up by one after each
// symbol, except at a rescale, whose total is kept aside. A raw field keeps
// its width and value in one word, or in two when the value needs more than
// 23 bits.
class PackedANSStream {
 public:
  void write_adaptive(AdaptiveModel& model, int sym);
  void write_uniform(int val, int bits);
  void reserve(size_t n) { words_.reserve(n); }

  std::vector<uint8_t> finalize() const;
  std::optional<std::vector<uint8_t>> finalize_checked(uint64_t initial_state) const;

  // Marks the number written last (a symbol and a raw field of at most
  // SHORT_FIELD_BITS) as one that `NumberAlternatives` may code otherwise,
  // telling them `note`.
  void mark_last_number(uint64_t note);

  // Like finalize_checked, but a state that would not decode is first
  // mended locally: a marked number coded shortly after it in the text is
  // given another bit length. That moves one count of its model from one
  // symbol to another, which changes the coded states from there on, and the
  // models' later statistics only until a rescale of that model makes the
  // two histories one again. Returns nothing when no nearby number could
  // mend it; the stream then holds some numbers coded otherwise, which
  // decode to the same text. `repairs` counts the numbers changed.
  std::optional<std::vector<uint8_t>> finalize_repaired(uint64_t initial_state,
                                                        const NumberAlternatives& alternatives,
                                                        int& repairs);

  static constexpr int MAX_MODELS = 14;
  static constexpr uint32_t STAT_BITS = 14;
  static constexpr uint32_t STAT_MASK = (1u << STAT_BITS) - 1;
  static constexpr uint32_t TAG_SHIFT = 28;
  static constexpr uint32_t LONG_FIELD_TAG = 14;   // the value is the word before
  static constexpr uint32_t SHORT_FIELD_TAG = 15;  // width and value in this word
  static constexpr uint32_t SHORT_FIELD_BITS = 23;

  // How one model's total moved over the stream, to rebuild it backwards.
  struct ModelTrack {
    const AdaptiveModel* model = nullptr;
    uint32_t uses = 0;
    int32_t last_total = 0;  // the total at its latest symbol
    // (use, total at that use) for every use whose update rescaled.
    std::vector<std::pair<uint32_t, int32_t>> rescales;
  };

 private:
  uint32_t model_number(const AdaptiveModel& model);
  bool is_marked(size_t word) const {
    return word / 64 < marked_words_.size() && (marked_words_[word / 64] >> (word % 64) & 1) != 0;
  }
  // The marked numbers' model just before words_[word] (see recode_number).
  AdaptiveModel marked_model_before(size_t word, uint32_t number, const AdaptiveModel& start_model);
  // Updates `model` with the symbols of stream model `number` in words [from, to).
  void replay_symbols(AdaptiveModel& model, uint32_t number, size_t from, size_t to) const;
  bool recode_number(size_t symbol_word, uint32_t value, const AdaptiveModel& start_model,
                     size_t& last_changed);

  ActionWords words_;
  std::vector<ModelTrack> models_;
  std::vector<uint64_t> marked_words_;  // bit k: a marked number's symbol is words_[k]
  ChunkedRecords<uint64_t> notes_;      // the marked numbers' notes, in stream order
  // The marked numbers' model (stream model `snapshot_model_`) before every
  // SNAPSHOT_WORDS-th word, taken at the first repair, so that each repair
  // replays a stretch of the stream rather than all of it before it.
  static constexpr size_t SNAPSHOT_WORDS = size_t{1} << 16;
  uint32_t snapshot_model_ = UINT32_MAX;
  std::vector<AdaptiveModel> snapshots_;
};

void write_number(ANSStream& stream, int val, AdaptiveModel& bits_model);
void write_number(PackedANSStream& stream, int val, AdaptiveModel& bits_model);

// ---------------------------------------------------------------------------
// The per-symbol paths, defined here so that the codec's loops inline them.
// ---------------------------------------------------------------------------

inline uint32_t PackedANSStream::model_number(const AdaptiveModel& model) {
  for (size_t k = 0; k < models_.size(); ++k)
    if (models_[k].model == &model) return static_cast<uint32_t>(k);
  if (models_.size() == MAX_MODELS) throw std::length_error("too many models in one stream");
  models_.push_back({&model, 0, 0, {}});
  return static_cast<uint32_t>(models_.size() - 1);
}

inline void PackedANSStream::write_adaptive(AdaptiveModel& model, int sym) {
  int cum = 0, freq = 0, total = 0;
  model.get_stats(sym, cum, freq, total);
  if (static_cast<uint32_t>(cum) > STAT_MASK || static_cast<uint32_t>(freq) > STAT_MASK)
    throw std::length_error("model statistics too large to pack");
  const uint32_t number = model_number(model);
  words_.push_back(number << TAG_SHIFT | static_cast<uint32_t>(cum) << STAT_BITS |
                   static_cast<uint32_t>(freq));
  model.update(sym);
  ModelTrack& track = models_[number];
  if (model.total() != total + 1) track.rescales.emplace_back(track.uses, total);
  track.last_total = total;
  ++track.uses;
}

inline void PackedANSStream::write_uniform(int val, int bits) {
  if (bits <= 0) return;
  const auto value = static_cast<uint32_t>(val);
  if (value < (1u << SHORT_FIELD_BITS)) {
    words_.push_back(SHORT_FIELD_TAG << TAG_SHIFT |
                     static_cast<uint32_t>(bits) << SHORT_FIELD_BITS | value);
  } else {
    words_.push_back(value);
    words_.push_back(LONG_FIELD_TAG << TAG_SHIFT | static_cast<uint32_t>(bits));
  }
}
// below its leading 1 (a raw field), on either encoder.
template <typename Stream>
void write_number_to(Stream& stream, int val, AdaptiveModel& bits_model) {
  int bits = 0;
  int rem_bits = 0;
  int rem_val = 0;
  get_number_parts(val, bits, rem_bits, rem_val);
  stream.write_adaptive(bits_model, bits);
  stream.write_uniform(rem_val, rem_bits);
}

inline void write_number(PackedANSStream& stream, int val, AdaptiveModel& bits_model) {
  write_number_to(stream, val, bits_model);
}
