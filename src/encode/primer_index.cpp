/*
 * Interns a primer's tokens and indexes their positions as copy candidates, once per primer, then
 * hands the result to the primer together with its deleter.
 */
#include "primer_index.h"

#include <memory>
#include <string_view>

namespace codec_internal {

namespace {

void delete_index(const PrimerIndex* index) { delete index; }

}  // namespace

void build_primer_index(const codec_detail::Primer& primer, const VocabTable& vocab) {
  std::call_once(primer.index_once, [&primer, &vocab] {
    auto index = std::make_unique<PrimerIndex>(vocab);
    index->keys.reserve(primer.tokens.size());
    const std::string_view text = primer.text;
    for (const PrimerToken& t : primer.tokens)
      index->keys.push_back(index->table.key_of(text.substr(t.start, t.word_len),
                                                text.substr(t.start + t.word_len, t.spacing_len)));
    // Needs the finished keys: word_count() covers their words only once all are interned.
    index->candidates =
        index_all_positions(index->keys, index->table.word_count(), PRIMER_CANDIDATES_PER_WORD);
    // Set last, so a throw above leaves the once flag open and a later call builds again.
    primer.index = {index.release(), delete_index};
  });
}

}  // namespace codec_internal
