// Learning an engine from sample texts of one kind: a word list of the
// samples' most useful words, punctuation runs and two-word phrases, a
// router state fitted to that list, and a primer of sample text whose coded
// state every stream of the engine starts from.
//
// Training runs in two steps so that it scales past one machine: samples
// are counted into SampleStats, statistics of separate sets of samples merge
// into those of the whole set (in any order), and the engine is built from
// the merged statistics. Training on all samples at once and training on
// parts merged later give the same engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine.h"

namespace brevix {

struct EngineTrainingOptions {
  // Word-list entries learned from the samples (the priority lists are
  // always added to them).
  uint32_t max_words = 16384;
  // Bytes of sample text in the primer; 0 for an engine without one.
  uint32_t primer_size = 512u << 10;
  // Whether the embedded English word list follows the learned entries.
  // AUTO codes held-out sample text both ways and keeps the smaller. The
  // default merges it: on every kind of text measured (logs, JSON, code,
  // German, Russian, chat) the merged list coded messages smaller, since
  // its larger experts also keep the learned words in fewer of them.
  enum class English { AUTO, ALWAYS, NEVER };
  English english = English::ALWAYS;
};

// Limits of the options.
inline constexpr uint32_t MAX_TRAINED_WORDS = 1u << 20;
inline constexpr uint32_t MAX_PRIMER_SIZE = 2u << 20;

// Checks the options; std::invalid_argument names the one out of range.
void check_training_options(const EngineTrainingOptions& options);

// What training learns from samples: how often each candidate entry occurs,
// and a fixed-size sample of the text itself (the pieces of text with the
// lowest hashes), from which the primer is taken and the router fitted.
// One piece in sixteen, chosen by its hash, is held out of the counts, so
// that word lists can be judged on text they were not built from.
class SampleStats {
 public:
  // Counts one sample (any bytes). The calling thread's interrupt check
  // (codec.h) runs every so many pieces; when it throws, the pieces counted
  // before stay counted, and sample_bytes() says how much of the sample
  // that is.
  void add(std::string_view sample);
  // Adds another set's statistics to these.
  void merge(const SampleStats& other);

  // Bytes of sample text counted.
  uint64_t sample_bytes() const { return sample_bytes_; }
  // Whether any sample held a token.
  bool has_tokens() const { return !pieces_.empty(); }

  // A self-contained byte form, for shipping between processes, and back
  // (refusing malformed bytes with std::invalid_argument).
  std::string serialize() const;
  static SampleStats deserialize(std::string_view bytes);

  // Candidate entries: lower-case word or phrase -> occurrences.
  const std::unordered_map<std::string, uint64_t>& counts() const { return counts_; }
  // The sampled pieces of text, by hash.
  const std::map<uint64_t, std::string>& pieces() const { return pieces_; }

 private:
  void count(std::string key, uint64_t n);
  void count_words(std::string_view piece);
  void keep_piece(uint64_t hash, std::string piece);
  void prune_counts();

  std::unordered_map<std::string, uint64_t> counts_;
  std::map<uint64_t, std::string> pieces_;
  uint64_t piece_bytes_ = 0;
  uint64_t sample_bytes_ = 0;
  // Counts at or below this were dropped to bound memory (0: none were).
  uint64_t pruned_below_ = 0;
};

// Builds the engine from statistics. Statistics without any token are
// std::invalid_argument.
EngineRef build_trained_engine(const SampleStats& stats, const EngineTrainingOptions& options);

// Both steps at once.
EngineRef train_engine(const std::vector<std::string_view>& samples,
                       const EngineTrainingOptions& options);

}  // namespace brevix
