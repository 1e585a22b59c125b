// Generated texts the C++ tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevix_test {

// Texts of random letters and symbols outside the vocabulary: mostly literal
// bytes, whose large model totals make the coder's rare renormalisation fault
// far more frequent than in prose.
std::string fault_prone_text(uint32_t seed, size_t size);

}  // namespace brevix_test
