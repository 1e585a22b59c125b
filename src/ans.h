// Entropy coding: adaptive frequency models, the rANS coder and integer
// coding (bit-length symbols plus raw fields inside the payload, varints in
// the stream header).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Adaptive frequency table over the symbols 0..n-1, n <= 256. Encoder and
// decoder call update() with the same symbols in the same order, so both
// always see the same table.
//
// The cumulative frequencies are kept in two levels, so that an update and a
// search cost about the same for 256 symbols as for 4: symbols are grouped in
// up to 16 blocks of 16, every block knows where it starts and every symbol
// where it starts inside its block. An update adds one to the later starts
// of its block and to the later block starts; a search counts the block
// starts at or below the slot, then the symbol starts inside that block.
// Both are fixed-length loops without data-dependent branches (the decoder's
// slots are unpredictable), which compilers turn into a few vector
// operations.
class AdaptiveModel {
 public:
  static constexpr int MAX_SIZE = 256;

  // Both throw std::invalid_argument for more than MAX_SIZE symbols.
  explicit AdaptiveModel(int size);
  explicit AdaptiveModel(const std::vector<int>& init_freqs);

  int size() const { return size_; }
  int32_t total() const { return total_; }
  int32_t freq(int sym) const { return freqs()[sym]; }
  int32_t cum(int sym) const { return block_starts()[sym / BLOCK] + starts()[sym]; }
  // The whole table, for inspection: n frequencies, n + 1 cumulative ones.
  std::vector<int32_t> frequencies() const;
  std::vector<int32_t> cumulative() const;

  void get_stats(int sym, int& out_cum, int& out_freq, int& out_total) const;
  void update(int sym);
  int find_symbol(int slot, int& out_cum, int& out_freq) const;

 private:
  static constexpr int BLOCK = 16;
  // Start of the lanes past the last symbol or block, never at or below a
  // slot and never incremented.
  static constexpr int32_t PAD = INT32_MAX;

  // Lanes are handled in groups of 4 (one vector). Sets of at most 4 symbols
  // or blocks touch their first group only, others all 4; each path is a
  // loop of fixed length that compilers unroll.
  static constexpr int GROUP = 4;
  // Number of starts at or below `slot` among the first GROUPS*4 of 16.
  template <int GROUPS>
  static int count_at_or_below(const int32_t* starts16, int32_t slot);
  // Adds one to the lanes first < k < end among the first GROUPS*4 of 16.
  template <int GROUPS>
  static void increment_lanes(int32_t* starts16, int first, int end);
  static int count_at_or_below(const int32_t* starts16, bool narrow, int32_t slot) {
    return narrow ? count_at_or_below<1>(starts16, slot) : count_at_or_below<4>(starts16, slot);
  }
  static void increment_lanes(int32_t* starts16, bool narrow, int first, int end) {
    if (narrow)
      increment_lanes<1>(starts16, first, end);
    else
      increment_lanes<4>(starts16, first, end);
  }
  // Rebuilds the starts from the frequencies.
  void rebuild();
  void rescale();

  // One buffer, so that copying a model is one allocation at most: 16 block
  // starts, then the symbol starts inside their blocks, then the
  // frequencies (both padded to whole blocks).
  int32_t* block_starts() { return data_.data(); }
  const int32_t* block_starts() const { return data_.data(); }
  int32_t* starts() { return data_.data() + BLOCK; }
  const int32_t* starts() const { return data_.data() + BLOCK; }
  int32_t* freqs() { return starts() + blocks_ * BLOCK; }
  const int32_t* freqs() const { return starts() + blocks_ * BLOCK; }

  int size_ = 0;
  int blocks_ = 1;              // at least one, also for an empty model
  bool narrow_symbols_ = true;  // at most 4 symbols, in one lane group
  bool narrow_blocks_ = true;   // at most 4 blocks, in one lane group
  int32_t total_ = 0;
  std::vector<int32_t> data_;
};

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

// Exclusive upper bound of the encoder state.
inline constexpr uint64_t X_MAX = uint64_t{1} << 63;
// The decoder takes in 32-bit words while its state is below this bound.
inline constexpr uint64_t ANS_L = uint64_t{1} << 31;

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
  virtual bool next_value(uint64_t note, uint32_t coded, uint32_t from,
                          uint32_t& value) const = 0;
  // The marked numbers' model as it stood before the stream's first symbol.
  virtual const AdaptiveModel& start_model() const = 0;
  // Called now and then while a payload is coded, so that the caller may
  // abandon a long one.
  virtual void poll() const {}

 protected:
  ~NumberAlternatives() = default;
};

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
  bool recode_number(size_t symbol_word, uint32_t value, const AdaptiveModel& start_model,
                     size_t& last_changed);

  std::vector<uint32_t> words_;
  std::vector<ModelTrack> models_;
  std::vector<uint64_t> marked_words_;  // bit k: a marked number's symbol is words_[k]
  std::vector<uint64_t> notes_;         // the marked numbers' notes, in stream order
};

struct ANSDecoder {
  uint64_t x = 1;
  std::vector<uint8_t> payload_data;
  size_t ptr = 0;

  explicit ANSDecoder(const std::vector<uint8_t>& payload);

  uint32_t read_word();
  int read_adaptive(AdaptiveModel& model);
  int read_uniform(int bits);

 private:
  void renormalize();
};

void get_number_parts(int val, int& out_bits, int& out_rem_bits, int& out_rem_val);
void write_number(ANSStream& stream, int val, AdaptiveModel& bits_model);
void write_number(PackedANSStream& stream, int val, AdaptiveModel& bits_model);
int read_number(ANSDecoder& stream, AdaptiveModel& bits_model);

std::vector<uint8_t> encode_varint(uint64_t val);
uint64_t decode_varint(const std::vector<uint8_t>& data, size_t& ptr);
uint64_t decode_varint(std::string_view data, size_t& ptr);

// ---------------------------------------------------------------------------
// The per-symbol paths, defined here so that the codec's loops inline them.
// ---------------------------------------------------------------------------

// A model's total is kept at most this large, so that the coder's thresholds
// stay well above 2^32 and the model's precision stays useful.
inline constexpr int32_t ADAPTIVE_TOTAL_LIMIT = 16382;

inline void AdaptiveModel::get_stats(int sym, int& out_cum, int& out_freq, int& out_total) const {
  out_cum = cum(sym);
  out_freq = freq(sym);
  out_total = total_;
}

// Compilers vectorize the plain loops below in isolation but not always once
// they are inlined into the codec's loops, so x86-64 (where SSE2 is always
// present) spells the vector operations out.
#if defined(__SSE2__)

template <int GROUPS>
inline int AdaptiveModel::count_at_or_below(const int32_t* starts16, int32_t slot) {
  const __m128i bound = _mm_set1_epi32(slot);
  __m128i above = _mm_setzero_si128();  // -1 for every lane above the slot
  for (int k = 0; k < GROUPS * GROUP; k += GROUP) {
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(starts16 + k));
    above = _mm_add_epi32(above, _mm_cmpgt_epi32(lanes, bound));
  }
  above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(1, 0, 3, 2)));
  above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(2, 3, 0, 1)));
  return GROUPS * GROUP + _mm_cvtsi128_si32(above);
}

template <int GROUPS>
inline void AdaptiveModel::increment_lanes(int32_t* starts16, int first, int end) {
  const __m128i low = _mm_set1_epi32(first);
  const __m128i high = _mm_set1_epi32(end);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  for (int k = 0; k < GROUPS * GROUP; k += GROUP) {
    auto* lanes_at = reinterpret_cast<__m128i*>(starts16 + k);
    // -1 in the lanes to increment, 0 elsewhere.
    const __m128i mask = _mm_and_si128(_mm_cmpgt_epi32(index, low), _mm_cmpgt_epi32(high, index));
    _mm_storeu_si128(lanes_at, _mm_sub_epi32(_mm_loadu_si128(lanes_at), mask));
    index = _mm_add_epi32(index, _mm_set1_epi32(4));
  }
}

#else

template <int GROUPS>
inline int AdaptiveModel::count_at_or_below(const int32_t* starts16, int32_t slot) {
  int count = 0;
  for (int k = 0; k < GROUPS * GROUP; ++k) count += starts16[k] <= slot ? 1 : 0;
  return count;
}

template <int GROUPS>
inline void AdaptiveModel::increment_lanes(int32_t* starts16, int first, int end) {
  for (int k = 0; k < GROUPS * GROUP; ++k) starts16[k] += (k > first && k < end) ? 1 : 0;
}

#endif

inline void AdaptiveModel::update(int sym) {
  freqs()[sym] += 1;
  total_ += 1;
  const int block = sym / BLOCK;
  increment_lanes(starts() + block * BLOCK, narrow_symbols_, sym % BLOCK, size_ - block * BLOCK);
  if (blocks_ > 1) increment_lanes(block_starts(), narrow_blocks_, block, blocks_);
  if (total_ > ADAPTIVE_TOTAL_LIMIT) rescale();
}

inline int AdaptiveModel::find_symbol(int slot, int& out_cum, int& out_freq) const {
  // Every slot below the total falls in the range of exactly one symbol of
  // non-zero frequency: the last one whose start is at or below it.
  if (slot < 0 || slot >= total_) throw std::runtime_error("ANS find_symbol: slot out of bounds");
  const int block = blocks_ > 1 ? count_at_or_below(block_starts(), narrow_blocks_, slot) - 1 : 0;
  const int32_t block_start = block_starts()[block];
  const int sym = block * BLOCK - 1 +
                  count_at_or_below(starts() + block * BLOCK, narrow_symbols_, slot - block_start);
  out_cum = block_start + starts()[sym];
  out_freq = freqs()[sym];
  return sym;
}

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

inline uint32_t ANSDecoder::read_word() {
  if (ptr >= payload_data.size()) return 0;
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w <<= 8;
    if (ptr < payload_data.size()) w |= payload_data[ptr++];
  }
  return w;
}

inline void ANSDecoder::renormalize() {
  while (x < ANS_L && ptr < payload_data.size()) x = (x << 32) | read_word();
}

inline int ANSDecoder::read_adaptive(AdaptiveModel& model) {
  const uint64_t total = static_cast<uint64_t>(static_cast<int64_t>(model.total()));
  const int slot = static_cast<int>(x % total);
  int cum_low = 0;
  int freq = 0;
  const int sym = model.find_symbol(slot, cum_low, freq);
  x = (x / total) * static_cast<uint64_t>(freq) + static_cast<uint64_t>(slot - cum_low);
  model.update(sym);
  renormalize();
  return sym;
}

inline int ANSDecoder::read_uniform(int bits) {
  if (bits <= 0) return 0;
  const int val = static_cast<int>(x & ((uint64_t{1} << bits) - 1));
  x >>= bits;
  renormalize();
  return val;
}

inline void get_number_parts(int val, int& out_bits, int& out_rem_bits, int& out_rem_val) {
  if (val <= 0) {
    out_bits = 0;
    out_rem_bits = 0;
    out_rem_val = 0;
    return;
  }
  int bits = 0;
  for (unsigned v = static_cast<unsigned>(val); v != 0; v >>= 1) ++bits;
  out_bits = bits;
  out_rem_bits = bits - 1;
  out_rem_val = static_cast<int>(static_cast<unsigned>(val) - (1u << (bits - 1)));
}

inline int read_number(ANSDecoder& stream, AdaptiveModel& bits_model) {
  const int bits = stream.read_adaptive(bits_model);
  if (bits == 0) return 0;
  const unsigned field = static_cast<unsigned>(stream.read_uniform(bits - 1));
  // A damaged stream can decode a bit length of 32 or more; keep the shift
  // defined and let the caller's range checks reject the value.
  const unsigned top = bits <= 32 ? (1u << (bits - 1)) : 0u;
  return static_cast<int>(top | field);
}

// Codes `val` as its bit length (a symbol of `bits_model`) and the bits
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
