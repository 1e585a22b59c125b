/*
 * Checks an engine's expert count, then expert size, then router shape, and throws at the first
 * mismatch, so the message names a single problem.
 */
#include "stream_format.h"

#include <stdexcept>
#include <string>

void codec_internal::check_engine_shape(const TransitionMatrix& matrix, int expert_count,
                                        int expert_size) {
  if (expert_count != EXPERT_COUNT)
    throw std::invalid_argument("brevix needs exactly " + std::to_string(EXPERT_COUNT) +
                                " experts, got " + std::to_string(expert_count));
  if (expert_size < 1 || expert_size > codec_detail::MAX_EXPERT_SIZE)
    throw std::invalid_argument("brevix expert size must lie between 1 and 32768, got " +
                                std::to_string(expert_size));
  // The count equals EXPERT_COUNT by now, so the message can quote that constant for both rows and
  // cells.
  if (!is_square_matrix(matrix, expert_count))
    throw std::invalid_argument("brevix router state must have " + std::to_string(EXPERT_COUNT) +
                                " rows of " + std::to_string(EXPERT_COUNT) + " cells");
}
