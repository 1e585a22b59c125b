// Primers: the state a primed engine's streams start from, built by
// decoding the primer's stream. The compressor indexes its tokens itself,
// when it first needs them (encode/primer_index.cpp).

#include <memory>
#include <stdexcept>

#include "codec_primer.h"

codec_detail::Primer::Primer() = default;
codec_detail::Primer::~Primer() = default;

codec_detail::PrimerRef codec_detail::build_primer(std::string_view packed_primer,
                                                   const VocabTable& vocab,
                                                   const TransitionMatrix& initial_matrix,
                                                   uint64_t max_size) {
  auto primer = std::make_shared<Primer>();
  codec_internal::decode_primer(packed_primer, vocab, initial_matrix, max_size, *primer);
  if (primer->tokens.empty()) throw std::invalid_argument("a primer must hold at least one token");
  return primer;
}

std::string_view codec_detail::primer_text(const Primer& primer) { return primer.text; }
