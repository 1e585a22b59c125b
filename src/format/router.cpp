#include "router.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A row index the matrix does not have only arises from a hand-made router
// file with too few rows; such a row is treated as empty instead of being read
// out of bounds.
const std::vector<int>* row_at(int index, const TransitionMatrix& matrix) {
  if (index < 0 || static_cast<std::size_t>(index) >= matrix.size()) return nullptr;
  return &matrix[static_cast<std::size_t>(index)];
}

}  // namespace

bool is_square_matrix(const TransitionMatrix& matrix, int size) {
  const auto n = static_cast<std::size_t>(size);
  return size >= 0 && matrix.size() == n &&
         std::all_of(matrix.begin(), matrix.end(),
                     [n](const auto& row) { return row.size() == n; });
}

int predict_next_expert(int prev_expert, const TransitionMatrix& matrix) {
  const std::vector<int>* row = row_at(prev_expert, matrix);
  if (row == nullptr || row->empty()) return prev_expert;

  std::size_t first_max = 0;
  for (std::size_t i = 1; i < row->size(); ++i) {
    if ((*row)[i] > (*row)[first_max]) first_max = i;
  }
  const auto diag = static_cast<std::size_t>(prev_expert);
  const bool diagonal_is_max = diag < row->size() && (*row)[diag] == (*row)[first_max];
  return router_rule::predicted_expert(prev_expert, diagonal_is_max, static_cast<int>(first_max));
}

void update_transition_matrix(int prev_expert, int actual_expert, TransitionMatrix& matrix) {
  if (row_at(prev_expert, matrix) == nullptr) return;
  std::vector<int>& row = matrix[static_cast<std::size_t>(prev_expert)];
  if (actual_expert < 0 || static_cast<std::size_t>(actual_expert) >= row.size()) return;

  router_rule::count_transition(row[static_cast<std::size_t>(actual_expert)]);
  // Summed in 64 bits so rows loaded with huge cells cannot overflow; for any
  // row whose 32-bit sum fits this is the same sum.
  std::int64_t sum = 0;
  for (int v : row) sum += v;
  if (router_rule::needs_halving(sum)) router_rule::halve_row(row.data(), row.size());
}
