// What a primer holds: the state its stream leaves for the decoder, and the
// compressor's index of its tokens. Private to the codec's sources.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "codec_match_finder.h"

struct codec_detail::Primer {
  explicit Primer(const VocabTable& vocab) : table(vocab) {}
  Primer(const Primer&) = delete;
  Primer& operator=(const Primer&) = delete;

  // Where every stream starts: the models, router and previous expert as
  // the decoder leaves them after the primer's stream.
  codec_internal::StreamModels models{EXPERT_COUNT};
  std::optional<RouterState> router;
  int prev_expert = 0;

  // The primer's text and its tokens as slices of it, every expert known,
  // for the decoder's copies.
  std::string text;
  std::vector<codec_internal::PrimerToken> tokens;

  // The same tokens for the compressor: interned, and every position a
  // candidate under its word.
  codec_internal::TokenTable table;
  std::vector<codec_internal::TokenKey> keys;
  codec_internal::LZCache candidates;
};

namespace codec_internal {

// Candidates kept for each word of a primer: as many as the default level
// examines.
inline constexpr int32_t PRIMER_CANDIDATES_PER_WORD = 128;

// Decodes a primer's stream into `primer`: the state it leaves, its text
// and its tokens.
void decode_primer(std::string_view packed_primer, const VocabTable& vocab,
                   const TransitionMatrix& initial_matrix, uint64_t max_size,
                   codec_detail::Primer& primer);

// The coder of a text, at the primer's state or, without one, a fresh one.
inline UnitCoder start_coder(const TransitionMatrix& initial_matrix, int expert_size,
                             size_t text_size, const codec_detail::Primer* primer,
                             codec_detail::CompressReport* report) {
  if (primer == nullptr) return UnitCoder(initial_matrix, expert_size, text_size, report);
  return UnitCoder(primer->models, *primer->router, primer->prev_expert, expert_size, text_size,
                   report);
}

}  // namespace codec_internal
