// Generated texts the C++ tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace brevix_test {

// Texts of random letters and symbols outside the vocabulary: mostly literal
// bytes, whose large model totals make the coder's rare renormalisation fault
// far more frequent than in prose.
std::string fault_prone_text(uint32_t seed, size_t size);

// The word in one of the casings a text may give it, at random: all upper
// case, title case, one letter raised in the middle (a mixed casing no code
// rebuilds), or as it stands (twice as likely as each of the others).
std::string random_casing(std::mt19937& rng, std::string word);

}  // namespace brevix_test
