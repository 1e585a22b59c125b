// The packed stream: compressor and decompressor.
//
// A packed stream is two varints (token count, leading-whitespace length),
// the leading whitespace verbatim, then one rANS payload holding every coded
// decision. It decodes only against the vocabulary and router state that
// wrote it.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "router.h"
#include "tokenizer.h"

// The trailing unnamed flags are part of the established signatures and are
// not read.
std::vector<uint8_t> compress_adaptive_moe(const std::string& text,
                                           const std::unordered_map<std::string, int>& vocab_to_idx,
                                           const TransitionMatrix& initial_matrix, int expert_count,
                                           int expert_size, bool);

std::string decompress_adaptive_moe(const std::vector<uint8_t>& packed_bytes,
                                    const std::vector<std::string>& vocab,
                                    const std::unordered_map<std::string, int>& vocab_to_idx,
                                    const TransitionMatrix& initial_matrix, int expert_count,
                                    int expert_size, bool);

namespace codec_detail {

// Longest literal word or literal spacing one token can carry: its length is
// coded with a 16-symbol bit-length model.
inline constexpr int MAX_LITERAL_LEN = 32767;
// Largest expert size whose local indexes the 16-symbol model can carry.
inline constexpr int MAX_EXPERT_SIZE = 32768;

// One coded unit of a stream, as the compressor chose it. Exposed so tests
// can check the compressor's decisions without decoding payload bytes.
struct CodedUnit {
  enum Kind { VOCAB_PREDICTED, VOCAB_OTHER_EXPERT, LITERAL, BACK_REFERENCE };
  Kind kind;
  int dist = 0;    // back-references only
  int length = 1;  // tokens produced by this unit
  bool operator==(const CodedUnit&) const = default;
};

// Compression levels: how hard the compressor works to choose the cheapest
// coding of each token. Every level writes streams in the one format that
// every decoder reads; levels differ only in the choices the stream holds.
// Levels up to the default take the longest copy of earlier tokens that a
// greedy search finds (the lower levels search less); the default writes
// exactly the bytes compress_adaptive_moe always has. Levels above it
// choose every unit by its price under the models as they stand (a
// shortest-path parse over windows of tokens), and may code the text in
// other tokens that decode to the same bytes.
inline constexpr int MIN_LEVEL = 1;
inline constexpr int DEFAULT_LEVEL = 3;
inline constexpr int MAX_LEVEL = 9;

// The compressor for callers that keep the vocabulary's key index (built
// once per vocabulary) and hold the text as a view, at the default level.
std::vector<uint8_t> compress(std::string_view text,
                              const std::unordered_map<std::string, int>& vocab_to_idx,
                              const VocabKeyIndex& key_index,
                              const TransitionMatrix& initial_matrix, int expert_count,
                              int expert_size);

// The same at a level from MIN_LEVEL to MAX_LEVEL; any other level is an
// invalid argument.
std::vector<uint8_t> compress(std::string_view text,
                              const std::unordered_map<std::string, int>& vocab_to_idx,
                              const VocabKeyIndex& key_index,
                              const TransitionMatrix& initial_matrix, int expert_count,
                              int expert_size, int level);

// The decompressor for callers that hold the packed stream as a view.
std::string decompress(std::string_view packed, const std::vector<std::string>& vocab,
                       const std::unordered_map<std::string, int>& vocab_to_idx,
                       const TransitionMatrix& initial_matrix, int expert_count, int expert_size);

// The codec's private copy of the router: the same counts, predictions and
// updates as predict_next_expert and update_transition_matrix on a
// TransitionMatrix, with every row's sum, maximum and predicted expert kept
// up to date, so a token costs a few operations instead of passes over its
// row. Needs a square matrix.
class RouterState {
 public:
  explicit RouterState(const TransitionMatrix& matrix)
      : n_(matrix.size()), sums_(n_), max_(n_), first_max_(n_), predicted_(n_) {
    cells_.reserve(n_ * n_);
    for (const auto& row : matrix) cells_.insert(cells_.end(), row.begin(), row.end());
    for (size_t r = 0; r < n_; ++r) recompute(r);
  }

  int predict(int prev_expert) const { return predicted_[static_cast<size_t>(prev_expert)]; }

  void update(int prev_expert, int actual_expert) {
    const auto r = static_cast<size_t>(prev_expert);
    const auto c = static_cast<size_t>(actual_expert);
    int32_t* row = &cells_[r * n_];
    // A cell at the largest value (only from a hand-made file) stays there.
    if (row[c] < INT32_MAX) {
      ++row[c];
      ++sums_[r];
    }
    if (sums_[r] > ROW_SUM_LIMIT) {
      for (size_t k = 0; k < n_; ++k) row[k] = row[k] > 3 ? row[k] / 2 : 1;
      recompute(r);
      return;
    }
    if (row[c] > max_[r]) {
      max_[r] = row[c];
      first_max_[r] = static_cast<int>(c);
    } else if (row[c] == max_[r] && static_cast<int>(c) < first_max_[r]) {
      first_max_[r] = static_cast<int>(c);
    }
    set_prediction(r);
  }

 private:
  static constexpr int64_t ROW_SUM_LIMIT = 128;

  void recompute(size_t r) {
    const int32_t* row = &cells_[r * n_];
    sums_[r] = 0;
    max_[r] = row[0];
    first_max_[r] = 0;
    for (size_t k = 0; k < n_; ++k) {
      sums_[r] += row[k];
      if (row[k] > max_[r]) {
        max_[r] = row[k];
        first_max_[r] = static_cast<int>(k);
      }
    }
    set_prediction(r);
  }

  // The previous expert wins every tie it takes part in; otherwise the
  // lowest column holding the maximum.
  void set_prediction(size_t r) {
    predicted_[r] = cells_[r * n_ + r] == max_[r] ? static_cast<int>(r) : first_max_[r];
  }

  size_t n_;
  std::vector<int32_t> cells_;  // row-major
  std::vector<int64_t> sums_;
  std::vector<int32_t> max_;
  std::vector<int> first_max_;
  std::vector<int> predicted_;
};

// What the compressor did for one text, for tests and diagnostics.
struct CompressReport {
  std::vector<CodedUnit> units;  // the coded units, in stream order
  uint64_t initial_state = 1;    // the coder's start state (1 unless repaired)
  int payload_attempts = 1;      // payloads coded until a sound one was found
};

// Compresses like compress_adaptive_moe (at `level`) and fills `report`.
// With `plain_payload` the payload is coded from start state 1 without
// checking that it decodes, exactly as the bare algorithm would.
std::vector<uint8_t> compress_with_report(const std::string& text,
                                          const std::unordered_map<std::string, int>& vocab_to_idx,
                                          const TransitionMatrix& initial_matrix, int expert_count,
                                          int expert_size, CompressReport& report,
                                          bool plain_payload = false, int level = DEFAULT_LEVEL);

}  // namespace codec_detail
