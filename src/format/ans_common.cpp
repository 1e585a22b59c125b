/*
 * Sets up the adaptive frequency table and recomputes it in bulk. Construction and rescale() write
 * only frequencies, then rebuild() derives both levels of starts and the total from them. Between
 * rebuilds, update() adjusts all of these in place.
 */
#include "ans_common.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

// A negative size gives an empty model; one above 256 becomes 257, so the other constructor throws
// without a huge vector being built first.
AdaptiveModel::AdaptiveModel(int size)
    : AdaptiveModel(std::vector<int>(std::clamp(size, 0, MAX_SIZE + 1), 1)) {}

namespace {

int checked_model_size(size_t size) {
  if (size > static_cast<size_t>(AdaptiveModel::MAX_SIZE))
    throw std::invalid_argument("adaptive models hold at most 256 symbols");
  return static_cast<int>(size);
}

}  // namespace

AdaptiveModel::AdaptiveModel(const std::vector<int>& init_freqs)
    : size_(checked_model_size(init_freqs.size())),
      blocks_(std::max(1, (size_ + BLOCK - 1) / BLOCK)),
      narrow_symbols_(size_ <= GROUP),
      narrow_blocks_(blocks_ <= GROUP),
      data_(BLOCK + 2 * static_cast<size_t>(blocks_) * BLOCK, 0) {
  std::copy(init_freqs.begin(), init_freqs.end(), freqs());
  rebuild();
}

std::vector<int32_t> AdaptiveModel::frequencies() const {
  return std::vector<int32_t>(freqs(), freqs() + size_);
}

std::vector<int32_t> AdaptiveModel::cumulative() const {
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(size_) + 1);
  for (int sym = 0; sym < size_; ++sym) out.push_back(cum(sym));
  out.push_back(total_);
  return out;
}

// Sums run in 64 bits and are stored cut to 32, as a flat table of sums
// would hold them.
void AdaptiveModel::rebuild() {
  int64_t running = 0;
  std::fill(block_starts(), block_starts() + BLOCK, PAD);
  std::fill(starts(), starts() + blocks_ * BLOCK, PAD);
  for (int block = 0; block < blocks_; ++block) {
    block_starts()[block] = static_cast<int32_t>(running);
    int64_t inside = 0;
    for (int sym = block * BLOCK; sym < std::min(size_, (block + 1) * BLOCK); ++sym) {
      // Relative to the block: with 20 frequencies of 1, symbol 17 stores 1 and its block start is
      // 16, so cum(17) is 17.
      starts()[sym] = static_cast<int32_t>(inside);
      inside += freqs()[sym];
    }
    running += inside;
  }
  total_ = static_cast<int32_t>(running);
}

void AdaptiveModel::rescale() {
  // The low bit keeps every symbol codable: 6 becomes 3, while 1 and even 0 become 1.
  for (int sym = 0; sym < size_; ++sym) freqs()[sym] = (freqs()[sym] >> 1) | 1;
  rebuild();
}
