// The router's rule: expert transition counts, next-expert prediction and
// the update that keeps rows following recent text. The state file is in
// router_file.h, training in router_training.h.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

// Rows indexed by the previous expert, columns by the next expert.
using TransitionMatrix = std::vector<std::vector<int>>;

int predict_next_expert(int prev_expert, const TransitionMatrix& matrix);
// True when `matrix` has `size` rows of `size` cells, the shape the codec needs.
bool is_square_matrix(const TransitionMatrix& matrix, int size);
void update_transition_matrix(int prev_expert, int actual_expert, TransitionMatrix& matrix);

// ---------------------------------------------------------------------------
// Part of the packed format: both codec directions replay these rules token
// by token, so changing one changes what every stream decodes to.
// ---------------------------------------------------------------------------
namespace router_rule {

// Rows of matrices built here never sum above this; an update that pushes a
// row past it halves the row so the router follows recent text.
inline constexpr int64_t ROW_SUM_LIMIT = 128;

// Counts one transition in `cell`. A cell at the largest value (only from a
// hand-made file) stays there rather than wrapping; returns whether it grew.
inline bool count_transition(int& cell) {
  if (cell == INT_MAX) return false;
  ++cell;
  return true;
}

inline bool needs_halving(int64_t row_sum) { return row_sum > ROW_SUM_LIMIT; }

// Halves every cell; cells of 3 or less (negative ones too) become 1.
inline void halve_row(int* row, size_t n) {
  for (size_t k = 0; k < n; ++k) row[k] = row[k] > 3 ? row[k] / 2 : 1;
}

// The previous expert wins every tie it takes part in; otherwise the lowest
// column holding the row's maximum.
inline int predicted_expert(int prev_expert, bool diagonal_is_max, int first_max_column) {
  return diagonal_is_max ? prev_expert : first_max_column;
}

}  // namespace router_rule

// A private copy of a router for the codec: the same counts, predictions and
// updates as predict_next_expert and update_transition_matrix on a
// TransitionMatrix, with every row's sum, maximum and predicted expert kept
// up to date, so a token costs a few operations instead of passes over its
// row. Needs a square matrix.
class RouterState {
 public:
  explicit RouterState(const TransitionMatrix& matrix)
      : n_(matrix.size()), sums_(n_), max_(n_), first_max_(n_), predicted_(n_) {
    cells_.reserve(n_ * n_);
    for (const auto& row : matrix) cells_.insert(cells_.end(), row.begin(), row.end());
    for (size_t r = 0; r < n_; ++r) recompute(r);
  }

  int predict(int prev_expert) const { return predicted_[static_cast<size_t>(prev_expert)]; }

  void update(int prev_expert, int actual_expert) {
    const auto r = static_cast<size_t>(prev_expert);
    const auto c = static_cast<size_t>(actual_expert);
    int* row = &cells_[r * n_];
    if (router_rule::count_transition(row[c])) ++sums_[r];
    if (router_rule::needs_halving(sums_[r])) {
      router_rule::halve_row(row, n_);
      recompute(r);
      return;
    }
    if (row[c] > max_[r]) {
      max_[r] = row[c];
      first_max_[r] = static_cast<int>(c);
    } else if (row[c] == max_[r] && static_cast<int>(c) < first_max_[r]) {
      first_max_[r] = static_cast<int>(c);
    }
    set_prediction(r);
  }

 private:
  void recompute(size_t r) {
    const int* row = &cells_[r * n_];
    sums_[r] = 0;
    max_[r] = row[0];
    first_max_[r] = 0;
    for (size_t k = 0; k < n_; ++k) {
      sums_[r] += row[k];
      if (row[k] > max_[r]) {
        max_[r] = row[k];
        first_max_[r] = static_cast<int>(k);
      }
    }
    set_prediction(r);
  }

  void set_prediction(size_t r) {
    predicted_[r] = router_rule::predicted_expert(static_cast<int>(r),
                                                  cells_[r * n_ + r] == max_[r], first_max_[r]);
  }

  size_t n_;
  std::vector<int> cells_;  // row-major
  std::vector<int64_t> sums_;
  std::vector<int> max_;
  std::vector<int> first_max_;
  std::vector<int> predicted_;
};
