// Primers: the state a primed engine's streams start from, built by
// decoding the primer's stream and indexing its tokens for the compressor.

#include "codec_primer.h"

#include <memory>
#include <stdexcept>

#include "primer_index.h"

codec_detail::Primer::Primer() = default;
codec_detail::Primer::~Primer() = default;

// Decoding starts from fresh models and a router made from initial_matrix, never from another
// primer.
codec_detail::PrimerRef codec_detail::build_primer(std::string_view packed_primer,
                                                   const VocabTable& vocab,
                                                   const TransitionMatrix& initial_matrix,
                                                   uint64_t max_size) {
  auto primer = std::make_shared<Primer>();
  codec_internal::decode_primer(packed_primer, vocab, initial_matrix, max_size, *primer);
  // An empty stream, or a header declaring no tokens, makes decode_primer return before it stores
  // any state, so the router would still be unset here.
  if (primer->tokens.empty()) throw std::invalid_argument("a primer must hold at least one token");
  auto index = std::make_unique<codec_internal::PrimerIndex>(vocab);
  index->keys.reserve(primer->tokens.size());
  const std::string_view text = primer->text;
  // Keys follow token order, so keys[i] belongs to tokens[i]. Spacing starts where the word ends:
  // start 10, word_len 5 and spacing_len 1 give bytes 10 to 14, then byte 15.
  for (const codec_internal::PrimerToken& t : primer->tokens)
    index->keys.push_back(index->table.key_of(text.substr(t.start, t.word_len),
                                              text.substr(t.start + t.word_len, t.spacing_len)));
  // Must follow the loop, since it takes the finished keys.
  index->candidates = codec_internal::index_all_positions(
      index->keys, index->table.word_count(), codec_internal::PRIMER_CANDIDATES_PER_WORD);
  primer->index = std::move(index);
  return primer;
}

std::string_view codec_detail::primer_text(const Primer& primer) { return primer.text; }
