// What a primer holds: the state its stream leaves for the decoder, and the
// compressor's index of its tokens, which this header only names (it is
// encode/primer_index.h's, built there the first time a text is compressed
// with the primer) so that loading a primer and decoding with it neither
// build nor link anything of the compressor. Private to the codec's sources.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "router.h"
#include "stream_format.h"
#include "vocab_table.h"

namespace codec_internal {

// A token of a primer as a slice of the primer's text, with the router
// expert it drives when a back-reference copies it.
struct PrimerToken {
  uint32_t start;  // offset of the word in the text (texts stay below 4 GiB)
  uint32_t word_len;
  uint32_t spacing_len;
  int8_t expert;
};

// The compressor's index of a primer's tokens.
struct PrimerIndex;

}  // namespace codec_internal

struct codec_detail::Primer {
  Primer();
  ~Primer();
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
  // candidate under its word. Built once, by the first compression that
  // needs it (codec_internal::build_primer_index); the deleter comes with
  // it, so that destroying a primer needs nothing of the compressor.
  using IndexDeleter = void (*)(const codec_internal::PrimerIndex*);
  mutable std::once_flag index_once;
  mutable std::unique_ptr<const codec_internal::PrimerIndex, IndexDeleter> index{nullptr, nullptr};

  // Where format 2's streams start, for both directions: built once, by the
  // first format-2 stream that needs it (codec_detail::f2_primed_start).
  mutable std::once_flag f2_once;
  mutable std::shared_ptr<const f2::PrimedStart> f2_start;
};

namespace codec_internal {

// Decodes a primer's stream into `primer`: the state it leaves, its text
// and its tokens.
void decode_primer(std::string_view packed_primer, const VocabTable& vocab,
                   const TransitionMatrix& initial_matrix, uint64_t max_size,
                   codec_detail::Primer& primer);

}  // namespace codec_internal
