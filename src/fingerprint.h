// The assets' fingerprint: XXH64 of the vocabulary in index order, the
// router matrix and the primer stream (docs/format.md). Two engines decode
// each other's streams exactly when their fingerprints agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "router.h"
#include "vocab.h"
#include "vocab_table.h"

namespace brevix {

uint64_t asset_fingerprint(const VocabTable& vocab, const TransitionMatrix& router,
                           std::string_view primer_stream = {});
uint64_t asset_fingerprint(const VocabData& vocab, const TransitionMatrix& router,
                           std::string_view primer_stream = {});

// "0x" and sixteen lower-case hex digits.
std::string format_fingerprint(uint64_t fingerprint);

}  // namespace brevix
