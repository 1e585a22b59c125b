#include "ans.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Totals are kept below 2^14 so that the coder's thresholds stay well above
// 2^32 and the model's precision stays useful.
constexpr int32_t RESCALE_LIMIT = 16382;

}  // namespace

AdaptiveModel::AdaptiveModel(int size)
    : freqs(size, 1), cumul(static_cast<size_t>(size) + 1), total(size) {
  for (int i = 0; i <= size; ++i) cumul[i] = i;
}

AdaptiveModel::AdaptiveModel(std::vector<int> init_freqs) : freqs(std::move(init_freqs)) {
  cumul.resize(freqs.size() + 1);
  cumul[0] = 0;
  int64_t sum = 0;
  for (size_t i = 0; i < freqs.size(); ++i) {
    sum += freqs[i];
    cumul[i + 1] = static_cast<int32_t>(sum);
  }
  total = static_cast<int32_t>(sum);
}

void AdaptiveModel::get_stats(int sym, int& out_cum, int& out_freq, int& out_total) const {
  out_cum = cumul[sym];
  out_freq = freqs[sym];
  out_total = total;
}

void AdaptiveModel::update(int sym) {
  freqs[sym] += 1;
  total += 1;
  for (size_t i = static_cast<size_t>(sym) + 1; i < cumul.size(); ++i) cumul[i] += 1;
  if (total > RESCALE_LIMIT) {
    int32_t running = 0;
    cumul[0] = 0;
    for (size_t i = 0; i < freqs.size(); ++i) {
      freqs[i] = (freqs[i] >> 1) | 1;
      running += freqs[i];
      cumul[i + 1] = running;
    }
    total = running;
  }
}

int AdaptiveModel::find_symbol(int slot, int& out_cum, int& out_freq) const {
  int lo = 0;
  int hi = static_cast<int>(freqs.size()) - 1;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (cumul[mid + 1] <= slot)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= 0 && lo < static_cast<int>(freqs.size()) && cumul[lo] <= slot && slot < cumul[lo + 1]) {
    out_cum = cumul[lo];
    out_freq = freqs[lo];
    return lo;
  }
  throw std::runtime_error("ANS find_symbol: slot out of bounds");
}

void ANSStream::write_adaptive(AdaptiveModel& model, int sym) {
  ANSAction a;
  a.type = ANSAction::ADAPTIVE;
  model.get_stats(sym, a.cum_low, a.freq, a.total_val);
  actions.push_back(a);
  model.update(sym);
}

void ANSStream::write_uniform(int val, int bits) {
  if (bits <= 0) return;
  ANSAction a;
  a.type = ANSAction::UNIFORM;
  a.val = val;
  a.bits = bits;
  actions.push_back(a);
}

namespace {

// One action in the form the coder needs, whatever its storage.
struct CoderStep {
  bool uniform;
  uint64_t cum_low, freq, total;  // adaptive
  uint64_t val;                   // uniform
  int bits;                       // uniform
};

CoderStep step_of(const ANSAction& a) {
  const auto widen = [](int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  return {a.type == ANSAction::UNIFORM, widen(a.cum_low), widen(a.freq),
          widen(a.total_val),           widen(a.val),     a.bits};
}

CoderStep step_of(uint64_t packed) {
  if (packed & PackedANSStream::UNIFORM_FLAG)
    return {true, 0, 0, 0, packed & 0x7FFFFFFFu, static_cast<int>((packed >> 31) & 0x3F)};
  constexpr uint64_t mask = (uint64_t{1} << PackedANSStream::FIELD_BITS) - 1;
  return {false,
          packed & mask,
          (packed >> PackedANSStream::FIELD_BITS) & mask,
          (packed >> (2 * PackedANSStream::FIELD_BITS)) & mask,
          0,
          0};
}

// Codes `actions` from last to first into a reversed payload. With
// `check_sound`, fails as soon as a coded state (after an action other than
// the first) is below the decoder's bound while words remain for the decoder
// to read: the decoder would take in a word one step early.
template <typename Action>
bool code_actions(const std::vector<Action>& actions, uint64_t x, bool check_sound,
                  std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(actions.size() / 2 + 16);
  bool emitted = false;
  for (size_t k = actions.size(); k-- > 0;) {
    const CoderStep a = step_of(actions[k]);
    const uint64_t x_max = a.uniform ? (X_MAX >> a.bits) : (X_MAX / a.total) * a.freq;
    if (x >= x_max) {
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(x >> (8 * b)));
      x >>= 32;
      emitted = true;
    }
    if (a.uniform) {
      x = (x << a.bits) | a.val;
    } else {
      x = (x / a.freq) * a.total + (x % a.freq) + a.cum_low;
    }
    if (check_sound && emitted && k > 0 && x < ANS_L) return false;
  }
  int x_bytes = 1;
  while (x_bytes < 8 && (x >> (8 * x_bytes)) != 0) ++x_bytes;
  for (int b = 0; b < x_bytes; ++b) out.push_back(static_cast<uint8_t>(x >> (8 * b)));
  out.push_back(static_cast<uint8_t>(x_bytes));
  std::reverse(out.begin(), out.end());
  return true;
}

}  // namespace

std::vector<uint8_t> ANSStream::finalize() const {
  std::vector<uint8_t> out;
  code_actions(actions, 1, false, out);
  return out;
}

std::optional<std::vector<uint8_t>> ANSStream::finalize_checked(uint64_t initial_state) const {
  std::vector<uint8_t> out;
  if (!code_actions(actions, initial_state, true, out)) return std::nullopt;
  return out;
}

void PackedANSStream::write_adaptive(AdaptiveModel& model, int sym) {
  int cum = 0, freq = 0, total = 0;
  model.get_stats(sym, cum, freq, total);
  if (total < 0 || total > FIELD_MAX) throw std::length_error("model total too large to pack");
  actions_.push_back(static_cast<uint64_t>(cum) | static_cast<uint64_t>(freq) << FIELD_BITS |
                     static_cast<uint64_t>(total) << (2 * FIELD_BITS));
  model.update(sym);
}

void PackedANSStream::write_uniform(int val, int bits) {
  if (bits <= 0) return;
  actions_.push_back(UNIFORM_FLAG | static_cast<uint64_t>(bits) << 31 |
                     (static_cast<uint64_t>(static_cast<uint32_t>(val)) & 0x7FFFFFFFu));
}

std::vector<uint8_t> PackedANSStream::finalize() const {
  std::vector<uint8_t> out;
  code_actions(actions_, 1, false, out);
  return out;
}

std::optional<std::vector<uint8_t>> PackedANSStream::finalize_checked(
    uint64_t initial_state) const {
  std::vector<uint8_t> out;
  if (!code_actions(actions_, initial_state, true, out)) return std::nullopt;
  return out;
}

ANSDecoder::ANSDecoder(const std::vector<uint8_t>& payload) : payload_data(payload) {
  if (payload_data.empty()) {
    x = 1;
    ptr = 0;
    return;
  }
  const int x_bytes = payload_data[0];
  ptr = 1;
  x = 0;
  for (int i = 0; i < x_bytes; ++i) {
    x <<= 8;
    if (ptr < payload_data.size()) x |= payload_data[ptr++];
  }
}

uint32_t ANSDecoder::read_word() {
  if (ptr >= payload_data.size()) return 0;
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w <<= 8;
    if (ptr < payload_data.size()) w |= payload_data[ptr++];
  }
  return w;
}

void ANSDecoder::renormalize() {
  while (x < ANS_L && ptr < payload_data.size()) x = (x << 32) | read_word();
}

int ANSDecoder::read_adaptive(AdaptiveModel& model) {
  const uint64_t total = static_cast<uint64_t>(static_cast<int64_t>(model.total));
  const int slot = static_cast<int>(x % total);
  int cum_low = 0;
  int freq = 0;
  const int sym = model.find_symbol(slot, cum_low, freq);
  x = (x / total) * static_cast<uint64_t>(freq) + static_cast<uint64_t>(slot - cum_low);
  model.update(sym);
  renormalize();
  return sym;
}

int ANSDecoder::read_uniform(int bits) {
  if (bits <= 0) return 0;
  const int val = static_cast<int>(x & ((uint64_t{1} << bits) - 1));
  x >>= bits;
  renormalize();
  return val;
}

void get_number_parts(int val, int& out_bits, int& out_rem_bits, int& out_rem_val) {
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

namespace {

template <typename Stream>
void write_number_to(Stream& stream, int val, AdaptiveModel& bits_model) {
  int bits = 0;
  int rem_bits = 0;
  int rem_val = 0;
  get_number_parts(val, bits, rem_bits, rem_val);
  stream.write_adaptive(bits_model, bits);
  stream.write_uniform(rem_val, rem_bits);
}

}  // namespace

void write_number(ANSStream& stream, int val, AdaptiveModel& bits_model) {
  write_number_to(stream, val, bits_model);
}

void write_number(PackedANSStream& stream, int val, AdaptiveModel& bits_model) {
  write_number_to(stream, val, bits_model);
}

int read_number(ANSDecoder& stream, AdaptiveModel& bits_model) {
  const int bits = stream.read_adaptive(bits_model);
  if (bits == 0) return 0;
  const unsigned field = static_cast<unsigned>(stream.read_uniform(bits - 1));
  // A damaged stream can decode a bit length of 32 or more; keep the shift
  // defined and let the caller's range checks reject the value.
  const unsigned top = bits <= 32 ? (1u << (bits - 1)) : 0u;
  return static_cast<int>(top | field);
}

std::vector<uint8_t> encode_varint(uint64_t val) {
  std::vector<uint8_t> out;
  while (val >= 128) {
    out.push_back(static_cast<uint8_t>((val & 0x7F) | 0x80));
    val >>= 7;
  }
  out.push_back(static_cast<uint8_t>(val));
  return out;
}

uint64_t decode_varint(std::string_view data, size_t& ptr) {
  if (ptr >= data.size()) return 0;
  uint64_t value = 0;
  int shift = 0;
  while (true) {
    const auto byte = static_cast<uint8_t>(data[ptr++]);
    // Groups beyond the 64th bit of a malformed varint are dropped.
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
    shift += 7;
    if (ptr >= data.size()) break;
  }
  return value;
}

uint64_t decode_varint(const std::vector<uint8_t>& data, size_t& ptr) {
  return decode_varint(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                       ptr);
}
