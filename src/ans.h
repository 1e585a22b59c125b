// Entropy coding: adaptive frequency models, the rANS coder and integer
// coding (bit-length symbols plus raw fields inside the payload, varints in
// the stream header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Adaptive frequency table over the symbols 0..n-1. Encoder and decoder call
// update() with the same symbols in the same order, so both always see the
// same table.
struct AdaptiveModel {
  std::vector<int32_t> freqs;  // frequency of each symbol
  std::vector<int32_t> cumul;  // prefix sums: cumul[0] = 0, cumul[n] = total
  int32_t total = 0;

  explicit AdaptiveModel(int size);
  explicit AdaptiveModel(std::vector<int> init_freqs);

  void get_stats(int sym, int& out_cum, int& out_freq, int& out_total) const;
  void update(int sym);
  int find_symbol(int slot, int& out_cum, int& out_freq) const;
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

// The same encoder with each action packed into 64 bits instead of six
// 32-bit fields: a third of the memory for long texts, identical payloads.
// Adaptive statistics must stay below 2^21 (model totals here stay below
// 2^14); raw fields are 1 to 31 bits wide.
class PackedANSStream {
 public:
  static constexpr int FIELD_BITS = 21;
  static constexpr int FIELD_MAX = (1 << FIELD_BITS) - 1;
  static constexpr uint64_t UNIFORM_FLAG = uint64_t{1} << 63;

  void write_adaptive(AdaptiveModel& model, int sym);
  void write_uniform(int val, int bits);
  void reserve(size_t n) { actions_.reserve(n); }
  size_t size() const { return actions_.size(); }

  std::vector<uint8_t> finalize() const;
  std::optional<std::vector<uint8_t>> finalize_checked(uint64_t initial_state) const;

 private:
  std::vector<uint64_t> actions_;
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
