// Primers: the state a primed engine's streams start from, built by
// decoding the primer's stream and indexing its tokens for the compressor.

#include "codec_primer.h"

#include <memory>
#include <stdexcept>

codec_detail::PrimerRef codec_detail::build_primer(std::string_view packed_primer,
                                                   const VocabTable& vocab,
                                                   const TransitionMatrix& initial_matrix,
                                                   uint64_t max_size) {
  auto primer = std::make_shared<Primer>(vocab);
  codec_internal::decode_primer(packed_primer, vocab, initial_matrix, max_size, *primer);
  if (primer->tokens.empty()) throw std::invalid_argument("a primer must hold at least one token");
  primer->keys.reserve(primer->tokens.size());
  const std::string_view text = primer->text;
  for (const codec_internal::PrimerToken& t : primer->tokens)
    primer->keys.push_back(primer->table.key_of(text.substr(t.start, t.word_len),
                                                text.substr(t.start + t.word_len, t.spacing_len)));
  primer->candidates = codec_internal::index_all_positions(
      primer->keys, primer->table.word_count(), codec_internal::PRIMER_CANDIDATES_PER_WORD);
  return primer;
}

std::string_view codec_detail::primer_text(const Primer& primer) { return primer.text; }
