// The models a primed engine's format-2 streams start from: those coding
// the engine's primer text leaves. Built once per engine and shared,
// read-only, by every stream and thread that starts from them.
#pragma once

#include <memory>
#include <string_view>

#include "f2_tokens.h"

namespace f2 {

// The speller's tables of a primed stream: the largest, 2^20 slots, as a
// primer's models serve texts of any size.
inline constexpr int PRIMED_SPELLER_BITS = 20;

// The state coding `primer_text`'s tokens leaves, each coded as a token (no
// copies), with the words of `vocab`. `vocab` must outlive the state.
std::unique_ptr<const TokenState> build_primed_state(const VocabView& vocab,
                                                     std::string_view primer_text);

}  // namespace f2
