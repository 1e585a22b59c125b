#include "ans_encoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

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
  struct ModelState {
    int64_t total;         // the total at use `use`
    int64_t use;           // the use whose action comes next backwards
    int64_t next_rescale;  // latest rescale event not yet passed
    const std::vector<std::pair<uint32_t, int32_t>>* rescales;
  };

  PackedSteps(const ActionWords& words, const std::vector<PackedANSStream::ModelTrack>& models)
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
  // Words not yet walked: the next step backwards ends at words_[position() - 1].
  size_t position() const { return k_; }

  // Where the walk stands, to come back to it.
  struct Mark {
    size_t k;
    std::array<ModelState, PackedANSStream::MAX_MODELS> models;
  };
  Mark mark(size_t k) const {
    Mark m{k, {}};
    std::copy(state_.begin(), state_.end(), m.models.begin());
    return m;
  }
  void restore(const Mark& m) {
    k_ = m.k;
    std::copy(m.models.begin(), m.models.begin() + static_cast<ptrdiff_t>(state_.size()),
              state_.begin());
  }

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
  const ActionWords& words_;
  size_t k_;
  std::vector<ModelState> state_;
};

// Emits the words a state needs before `step` is coded onto it, and codes it.
inline void code_step(const CoderStep& a, uint64_t& x, bool& emitted, std::vector<uint8_t>& out) {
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
}

void finish_payload(uint64_t x, std::vector<uint8_t>& out) {
  int x_bytes = 1;
  while (x_bytes < 8 && (x >> (8 * x_bytes)) != 0) ++x_bytes;
  for (int b = 0; b < x_bytes; ++b) out.push_back(static_cast<uint8_t>(x >> (8 * b)));
  out.push_back(static_cast<uint8_t>(x_bytes));
  std::reverse(out.begin(), out.end());
}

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
    code_step(a, x, emitted, out);
    if (check_sound && emitted && !is_first && x < ANS_L) return false;
  }
  finish_payload(x, out);
  return true;
}

// Where a walk stood, to code the stream again from there.
struct WalkCheckpoint {
  PackedSteps::Mark steps;
  uint64_t x;
  size_t out_size;
  bool emitted;
  size_t marked_left;  // marked numbers not yet walked
};

// A walk from the last word to the first, coding as it goes.
struct Walk {
  PackedSteps steps;
  uint64_t x;
  std::vector<uint8_t> out;
  bool emitted = false;
  size_t marked_left;

  WalkCheckpoint checkpoint() const {
    return {steps.mark(steps.position()), x, out.size(), emitted, marked_left};
  }
  void rewind(const WalkCheckpoint& cp) {
    steps.restore(cp.steps);
    x = cp.x;
    out.resize(cp.out_size);
    emitted = cp.emitted;
    marked_left = cp.marked_left;
  }
};

// A marked number the walk has passed.
struct PassedNumber {
  size_t symbol_word;
  uint64_t note;
  uint32_t coded;      // the number as the stream holds it
  uint32_t next_from;  // other values below this were tried already
};

// The latest numbers the walk passed (oldest first), with what was tried of
// each, which outlives a rewind past them.
class PassedNumbers {
 public:
  void pass(size_t symbol_word, uint64_t note, uint32_t coded, size_t keep) {
    if (latest_.size() == keep) latest_.erase(latest_.begin());
    const auto it = tried_up_to_.find(symbol_word);
    latest_.push_back({symbol_word, note, coded, it == tried_up_to_.end() ? 0 : it->second});
  }
  void forget_latest() { latest_.clear(); }

  // The next untried value of the latest number that has one, for `recode`
  // (symbol word, value) to take; false when none is left or `tries` runs out.
  template <typename Recode>
  bool mend(const NumberAlternatives& alternatives, int& tries, int max_tries, Recode&& recode) {
    while (!latest_.empty()) {
      PassedNumber& n = latest_.back();
      uint32_t value = 0;
      if (!alternatives.next_value(n.note, n.coded, n.next_from, value)) {
        latest_.pop_back();
        continue;
      }
      n.next_from = value + 1;
      tried_up_to_[n.symbol_word] = n.next_from;
      if (++tries > max_tries) return false;
      if (recode(n.symbol_word, value)) return true;
    }
    return false;
  }

 private:
  std::vector<PassedNumber> latest_;
  std::unordered_map<size_t, uint32_t> tried_up_to_;  // by symbol word
};

// The walk keeps a checkpoint every so many words, to go back to the end of
// a stretch a repair coded again.
constexpr size_t CHECKPOINT_WORDS = size_t{1} << 14;
// The latest numbers passed, any of which may mend a fault.
constexpr size_t NUMBERS_KEPT = 64;
// Other values tried in one payload before the caller is told to start
// afresh: each try replays the model up to the number.
constexpr int MAX_TRIES = 512;
// Steps between two calls of the caller's poll.
constexpr size_t POLL_STEPS = size_t{1} << 20;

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

void PackedANSStream::mark_last_number(uint64_t note) {
  if (words_.size() < 2 || (words_.back() >> TAG_SHIFT) != SHORT_FIELD_TAG ||
      (words_[words_.size() - 2] >> TAG_SHIFT) >= LONG_FIELD_TAG)
    throw std::logic_error("only a symbol and a short raw field can be marked");
  const size_t word = words_.size() - 2;
  if (marked_words_.size() <= word / 64)
    marked_words_.resize(word / 64 + 1 + marked_words_.size() / 2);
  marked_words_[word / 64] |= uint64_t{1} << (word % 64);
  notes_.push_back(note);
}

namespace {

// The symbol an adaptive word codes under `model` as it stands; -1 when the
// word does not fit it.
int symbol_of(const AdaptiveModel& model, uint32_t word) {
  const auto cum =
      static_cast<int>((word >> PackedANSStream::STAT_BITS) & PackedANSStream::STAT_MASK);
  const auto freq = static_cast<int>(word & PackedANSStream::STAT_MASK);
  if (cum >= model.total()) return -1;
  int found_cum = 0;
  int found_freq = 0;
  const int sym = model.find_symbol(cum, found_cum, found_freq);
  return found_cum == cum && found_freq == freq ? sym : -1;
}

uint32_t adaptive_word(uint32_t number, const AdaptiveModel& model, int sym) {
  int cum = 0, freq = 0, total = 0;
  model.get_stats(sym, cum, freq, total);
  return number << PackedANSStream::TAG_SHIFT |
         static_cast<uint32_t>(cum) << PackedANSStream::STAT_BITS | static_cast<uint32_t>(freq);
}

}  // namespace

// Codes the number whose symbol is words_[symbol_word] as `value` instead,
// and every later symbol of its model under the statistics that follow,
// until the model's two histories meet again. Their totals must stay equal
// throughout: the walk rebuilds totals from the stream's record of them.
bool PackedANSStream::recode_number(size_t symbol_word, uint32_t value,
                                    const AdaptiveModel& start_model, size_t& last_changed) {
  const uint32_t number = words_[symbol_word] >> TAG_SHIFT;
  AdaptiveModel held = marked_model_before(symbol_word, number, start_model);
  int bits = 0, rem_bits = 0, rem_val = 0;
  get_number_parts(static_cast<int>(value), bits, rem_bits, rem_val);
  const int coded_sym = symbol_of(held, words_[symbol_word]);
  if (coded_sym < 0 || bits >= held.size() || rem_bits < 1 ||
      static_cast<uint32_t>(rem_val) >= (1u << SHORT_FIELD_BITS))
    return false;
  AdaptiveModel changed = held;
  std::vector<std::pair<size_t, uint32_t>> rewrites{
      {symbol_word, adaptive_word(number, changed, bits)},
      {symbol_word + 1, SHORT_FIELD_TAG << TAG_SHIFT |
                            static_cast<uint32_t>(rem_bits) << SHORT_FIELD_BITS |
                            static_cast<uint32_t>(rem_val)}};
  held.update(coded_sym);
  changed.update(bits);
  bool merged = false;
  for (size_t k = symbol_word + 2;; ++k) {
    if (held.total() != changed.total()) return false;
    if (held.frequencies() == changed.frequencies()) {
      merged = true;
      last_changed = k;
      break;
    }
    if (k == words_.size()) break;  // still apart at the end: all coded again
    if (words_[k] >> TAG_SHIFT != number) continue;
    const int sym = symbol_of(held, words_[k]);
    if (sym < 0) return false;
    const uint32_t word = adaptive_word(number, changed, sym);
    if (word != words_[k]) rewrites.emplace_back(k, word);
    held.update(sym);
    changed.update(sym);
  }
  for (const auto& [k, word] : rewrites) words_[k] = word;
  // The snapshots after the number are the old history's up to where the
  // two meet (all of them when they never do).
  const size_t first_stale = symbol_word / SNAPSHOT_WORDS + 1;
  if (!merged) {
    if (snapshots_.size() > first_stale)
      snapshots_.erase(snapshots_.begin() + static_cast<ptrdiff_t>(first_stale), snapshots_.end());
  } else {
    for (size_t i = first_stale; i < snapshots_.size() && i <= last_changed / SNAPSHOT_WORDS; ++i) {
      snapshots_[i] = snapshots_[i - 1];
      replay_symbols(snapshots_[i], number, (i - 1) * SNAPSHOT_WORDS, i * SNAPSHOT_WORDS);
    }
  }
  last_changed = rewrites.back().first;
  return true;
}

AdaptiveModel PackedANSStream::marked_model_before(size_t word, uint32_t number,
                                                   const AdaptiveModel& start_model) {
  if (snapshot_model_ != number) {
    snapshots_.assign(1, start_model);
    snapshot_model_ = number;
  }
  // Snapshots are taken as far as needed, each from the one before it.
  const size_t needed = word / SNAPSHOT_WORDS;
  while (snapshots_.size() <= needed) {
    const size_t i = snapshots_.size();
    AdaptiveModel next = snapshots_.back();
    replay_symbols(next, number, (i - 1) * SNAPSHOT_WORDS, i * SNAPSHOT_WORDS);
    snapshots_.push_back(std::move(next));
  }
  AdaptiveModel model = snapshots_[needed];
  replay_symbols(model, number, needed * SNAPSHOT_WORDS, word);
  return model;
}

void PackedANSStream::replay_symbols(AdaptiveModel& model, uint32_t number, size_t from,
                                     size_t to) const {
  for (size_t k = from; k < to && k < words_.size(); ++k) {
    if (words_[k] >> TAG_SHIFT != number) continue;
    const int sym = symbol_of(model, words_[k]);
    // Every symbol was coded from this very model: a word that does not
    // fit it cannot come from the encoder.
    if (sym < 0) throw std::logic_error("a packed stream's symbols do not fit their model");
    model.update(sym);
  }
}

std::optional<std::vector<uint8_t>> PackedANSStream::finalize_repaired(
    uint64_t initial_state, const NumberAlternatives& alternatives, int& repairs) {
  if (notes_.empty()) return finalize_checked(initial_state);
  Walk walk{PackedSteps(words_, models_), initial_state, {}, false, notes_.size()};
  walk.out.reserve(words_.size() / 2 + 16);
  std::vector<WalkCheckpoint> checkpoints{walk.checkpoint()};  // by falling position
  PassedNumbers passed;
  uint32_t last_field = 0;  // the raw field walked just before
  int last_field_bits = 0;
  int tries = 0;
  size_t until_poll = POLL_STEPS;
  CoderStep a;
  bool is_first = false;
  for (;;) {
    const size_t position = walk.steps.position();
    if (position % CHECKPOINT_WORDS == 0 && checkpoints.back().steps.k != position)
      checkpoints.push_back(walk.checkpoint());
    if (!walk.steps.prev(a, is_first)) break;
    if (a.uniform) {
      last_field = static_cast<uint32_t>(a.val);
      last_field_bits = a.bits;
    } else if (is_marked(position - 1)) {
      // A number's raw field comes after its symbol, so it was walked first.
      passed.pass(position - 1, notes_[--walk.marked_left],
                  (uint32_t{1} << last_field_bits) | last_field, NUMBERS_KEPT);
    }
    code_step(a, walk.x, walk.emitted, walk.out);
    if (--until_poll == 0) {
      until_poll = POLL_STEPS;
      alternatives.poll();
    }
    if (!walk.emitted || is_first || walk.x >= ANS_L) continue;
    // The decoder would take in a word one step early here: give one of
    // the latest numbers another bit length and code again from the end of
    // the stretch that changed.
    size_t last_changed = 0;
    const auto recode = [&](size_t symbol_word, uint32_t value) {
      return recode_number(symbol_word, value, alternatives.start_model(), last_changed);
    };
    if (!passed.mend(alternatives, tries, MAX_TRIES, recode)) return std::nullopt;
    ++repairs;
    while (checkpoints.size() > 1 && checkpoints.back().steps.k <= last_changed)
      checkpoints.pop_back();
    walk.rewind(checkpoints.back());
    passed.forget_latest();
  }
  finish_payload(walk.x, walk.out);
  return std::move(walk.out);
}

void write_number(ANSStream& stream, int val, AdaptiveModel& bits_model) {
  write_number_to(stream, val, bits_model);
}
