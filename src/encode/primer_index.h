// The compressor's side of a primer: its tokens interned and indexed as
// candidates for copies, and the coder that starts from its state. Private
// to the compressor's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec_internal.h"
#include "codec_match_finder.h"
#include "codec_primer.h"

namespace codec_internal {

struct PrimerIndex {
  explicit PrimerIndex(const VocabTable& vocab) : table(vocab) {}

  TokenTable table;
  std::vector<TokenKey> keys;
  LZCache candidates;
};

// Candidates kept for each word of a primer: as many as the default level
// examines.
inline constexpr int32_t PRIMER_CANDIDATES_PER_WORD = 128;

// Builds `primer.index` with `vocab` (the vocabulary the primer was decoded
// with) unless it is built already; any number of threads may call it at
// once. Every compression with a primer calls it before it reads the index.
void build_primer_index(const codec_detail::Primer& primer, const VocabTable& vocab);

// The coder of a text, at the primer's state or, without one, a fresh one.
inline UnitCoder start_coder(const RouterState& start_router, int expert_size, size_t text_size,
                             const codec_detail::Primer* primer,
                             codec_detail::CompressReport* report) {
  if (primer == nullptr) return UnitCoder(start_router, expert_size, text_size, report);
  return UnitCoder(primer->models, *primer->router, primer->prev_expert, expert_size, text_size,
                   report);
}

}  // namespace codec_internal
