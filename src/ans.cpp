#include "ans.h"

#include <algorithm>
#include <stdexcept>

AdaptiveModel::AdaptiveModel(int size)
    : AdaptiveModel(std::vector<int>(std::clamp(size, 0, MAX_SIZE + 1), 1)) {}

namespace {

int checked_model_size(size_t size) {
  if (size > static_cast<size_t>(AdaptiveModel::MAX_SIZE))
    throw std::invalid_argument("adaptive models hold at most 256 symbols");
  return static_cast<int>(size);
}

}  // namespace

AdaptiveModel::AdaptiveModel(const std::vector<int>& init_freqs)
    : size_(checked_model_size(init_freqs.size())),
      blocks_(std::max(1, (size_ + BLOCK - 1) / BLOCK)),
      narrow_symbols_(size_ <= GROUP),
      narrow_blocks_(blocks_ <= GROUP),
      data_(BLOCK + 2 * static_cast<size_t>(blocks_) * BLOCK, 0) {
  std::copy(init_freqs.begin(), init_freqs.end(), freqs());
  rebuild();
}

std::vector<int32_t> AdaptiveModel::frequencies() const {
  return std::vector<int32_t>(freqs(), freqs() + size_);
}

std::vector<int32_t> AdaptiveModel::cumulative() const {
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(size_) + 1);
  for (int sym = 0; sym < size_; ++sym) out.push_back(cum(sym));
  out.push_back(total_);
  return out;
}

// Sums run in 64 bits and are stored cut to 32, as a flat table of sums
// would hold them.
void AdaptiveModel::rebuild() {
  int64_t running = 0;
  std::fill(block_starts(), block_starts() + BLOCK, PAD);
  std::fill(starts(), starts() + blocks_ * BLOCK, PAD);
  for (int block = 0; block < blocks_; ++block) {
    block_starts()[block] = static_cast<int32_t>(running);
    int64_t inside = 0;
    for (int sym = block * BLOCK; sym < std::min(size_, (block + 1) * BLOCK); ++sym) {
      starts()[sym] = static_cast<int32_t>(inside);
      inside += freqs()[sym];
    }
    running += inside;
  }
  total_ = static_cast<int32_t>(running);
}

void AdaptiveModel::rescale() {
  for (int sym = 0; sym < size_; ++sym) freqs()[sym] = (freqs()[sym] >> 1) | 1;
  rebuild();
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

// Walks a vector of ANSAction from the last action to the first.
class ActionSteps {
 public:
  explicit ActionSteps(const std::vector<ANSAction>& actions)
      : actions_(actions), k_(actions.size()) {}
  size_t count() const { return actions_.size(); }
  // The next step backwards, and whether it is the first action.
  bool prev(CoderStep& step, bool& is_first) {
    if (k_ == 0) return false;
    step = step_of(actions_[--k_]);
    is_first = k_ == 0;
    return true;
  }

 private:
  const std::vector<ANSAction>& actions_;
  size_t k_;
};

// Walks a packed stream's words from the last action to the first,
// rebuilding every model's total on the way.
class PackedSteps {
 public:
  PackedSteps(const std::vector<uint32_t>& words,
              const std::vector<PackedANSStream::ModelTrack>& models)
      : words_(words), k_(words.size()) {
    for (const auto& m : models) {
      // A rescale by the model's last symbol needs no event: the walk starts
      // at that use with its total. Left in place it would hide every
      // earlier rescale from the walk.
      int64_t next_rescale = static_cast<int64_t>(m.rescales.size()) - 1;
      if (next_rescale >= 0 && m.rescales.back().first + 1 == m.uses) --next_rescale;
      state_.push_back({m.last_total, static_cast<int64_t>(m.uses) - 1, next_rescale, &m.rescales});
    }
  }
  size_t count() const { return words_.size(); }

  bool prev(CoderStep& step, bool& is_first) {
    using P = PackedANSStream;
    if (k_ == 0) return false;
    const uint32_t w = words_[--k_];
    const uint32_t tag = w >> P::TAG_SHIFT;
    if (tag == P::SHORT_FIELD_TAG) {
      step = {true,
              0,
              0,
              0,
              w & ((1u << P::SHORT_FIELD_BITS) - 1),
              static_cast<int>((w >> P::SHORT_FIELD_BITS) & 0x1F)};
    } else if (tag == P::LONG_FIELD_TAG) {
      step = {true, 0, 0, 0, words_[--k_], static_cast<int>(w & 0x1F)};
    } else {
      ModelState& m = state_[tag];
      step = {false,
              (w >> P::STAT_BITS) & P::STAT_MASK,
              w & P::STAT_MASK,
              static_cast<uint64_t>(m.total),
              0,
              0};
      // The total one symbol earlier: one less, unless that symbol's update
      // rescaled the model.
      --m.use;
      if (m.next_rescale >= 0 && (*m.rescales)[m.next_rescale].first == m.use) {
        m.total = (*m.rescales)[m.next_rescale].second;
        --m.next_rescale;
      } else {
        --m.total;
      }
    }
    is_first = k_ == 0;
    return true;
  }

 private:
  struct ModelState {
    int64_t total;         // the total at use `use`
    int64_t use;           // the use whose action comes next backwards
    int64_t next_rescale;  // latest rescale event not yet passed
    const std::vector<std::pair<uint32_t, int32_t>>* rescales;
  };
  const std::vector<uint32_t>& words_;
  size_t k_;
  std::vector<ModelState> state_;
};

// Codes `actions` from last to first into a reversed payload. With
// `check_sound`, fails as soon as a coded state (after an action other than
// the first) is below the decoder's bound while words remain for the decoder
// to read: the decoder would take in a word one step early.
template <typename Steps>
bool code_actions(Steps steps, uint64_t x, bool check_sound, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(steps.count() / 2 + 16);
  bool emitted = false;
  CoderStep a;
  bool is_first = false;
  while (steps.prev(a, is_first)) {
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
    if (check_sound && emitted && !is_first && x < ANS_L) return false;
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
  code_actions(ActionSteps(actions), 1, false, out);
  return out;
}

std::optional<std::vector<uint8_t>> ANSStream::finalize_checked(uint64_t initial_state) const {
  std::vector<uint8_t> out;
  if (!code_actions(ActionSteps(actions), initial_state, true, out)) return std::nullopt;
  return out;
}

std::vector<uint8_t> PackedANSStream::finalize() const {
  std::vector<uint8_t> out;
  code_actions(PackedSteps(words_, models_), 1, false, out);
  return out;
}

std::optional<std::vector<uint8_t>> PackedANSStream::finalize_checked(
    uint64_t initial_state) const {
  std::vector<uint8_t> out;
  if (!code_actions(PackedSteps(words_, models_), initial_state, true, out)) return std::nullopt;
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

void write_number(ANSStream& stream, int val, AdaptiveModel& bits_model) {
  write_number_to(stream, val, bits_model);
}
