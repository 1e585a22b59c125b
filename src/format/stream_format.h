// The packed stream's grammar: what each coded decision may be, the nine
// adaptive models that code them with their start values, and the engine
// shapes a stream can be coded with. docs/format.md gives the byte layout
// and the order of the decisions of each unit; changing anything here
// changes what streams decode to.
#pragma once

#include <vector>

#include "ans_common.h"
#include "router.h"
#include "vocab.h"

namespace codec_detail {

// Longest literal word or literal spacing one token can carry: its length is
// coded with a 16-symbol bit-length model.
inline constexpr int MAX_LITERAL_LEN = 32767;
// Largest expert size whose local indexes the 16-symbol model can carry.
inline constexpr int MAX_EXPERT_SIZE = 32768;

// The nine adaptive models of one stream with their starting frequencies
// (part of the packed format). Both sides start every stream from the same
// statistics: these start values, or for a primed engine the models as its
// primer stream leaves them (a copy of them, never the primer's own).
struct StreamModels {
  AdaptiveModel tag_model{std::vector<int>{8, 1, 1, 1}};
  AdaptiveModel casing_model{std::vector<int>{8, 1, 1, 1}};
  AdaptiveModel expert_model;
  AdaptiveModel spacing_model{std::vector<int>{8, 2, 1}};
  AdaptiveModel char_model{256};
  AdaptiveModel local_idx_bits{
      std::vector<int>{1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1}};
  AdaptiveModel dist_bits{32};
  AdaptiveModel len_bits{32};
  // Bit length of the byte length of a literal word and of a literal
  // spacing alike: both share this model, as they share char_model.
  AdaptiveModel char_len_bits{
      std::vector<int>{1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}};

  explicit StreamModels(int expert_count) : expert_model(expert_count) {}
};

}  // namespace codec_detail

namespace codec_internal {

// What a unit is, the first symbol of every unit (tag_model).
inline constexpr int TAG_PREDICTED = 0;
inline constexpr int TAG_OTHER_EXPERT = 1;
inline constexpr int TAG_LITERAL = 2;
inline constexpr int TAG_BACK_REFERENCE = 3;

// What follows a word (spacing_model): one space, nothing, or a spelled run.
inline constexpr int SPACING_ONE_SPACE = 0;
inline constexpr int SPACING_EMPTY = 1;
inline constexpr int SPACING_LITERAL = 2;

// The nine models of a stream, as the decoder creates them.
using StreamModels = codec_detail::StreamModels;

// Every stream starts from these models; copying them is cheaper than
// building them.
inline const StreamModels& initial_stream_models() {
  static const StreamModels initial(EXPERT_COUNT);
  return initial;
}

// Refuses, with std::invalid_argument, an engine the codec cannot code with:
// it needs EXPERT_COUNT experts of 1 to MAX_EXPERT_SIZE entries and a
// square router of one row per expert (every literal drives the router
// with the last expert).
void check_engine_shape(const TransitionMatrix& matrix, int expert_count, int expert_size);

}  // namespace codec_internal
