#include "texts.h"

#include <random>

namespace brevix_test {

std::string fault_prone_text(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    const size_t len = 4 + rng() % 12;
    for (size_t k = 0; k < len; ++k) text += static_cast<char>(0x21 + rng() % 94);
    text += (rng() % 8 == 0) ? '\n' : ' ';
  }
  return text;
}

}  // namespace brevix_test
