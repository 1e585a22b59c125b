// The router: expert transition counts, next-expert prediction, the router
// state file with its embedded default, and training.
#pragma once

#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

// Rows indexed by the previous expert, columns by the next expert.
using TransitionMatrix = std::vector<std::vector<int>>;

// The embedded default router state, in the spaced layout.
extern const char* const EMBEDDED_ROUTER_CHUNKS[];
extern const int EMBEDDED_ROUTER_CHUNK_COUNT;

int predict_next_expert(int prev_expert, const TransitionMatrix& matrix);
// True when `matrix` has `size` rows of `size` cells, the shape the codec needs.
bool is_square_matrix(const TransitionMatrix& matrix, int size);
void update_transition_matrix(int prev_expert, int actual_expert, TransitionMatrix& matrix);

// Reads a router state file; an unreadable one selects the embedded default
// with a warning line on `log`.
TransitionMatrix load_router(const std::string& filepath, int expert_count,
                             std::ostream& log = std::cerr);
void save_router(const TransitionMatrix& matrix, const std::string& filepath);

TransitionMatrix train_router_on_corpus(const std::string& corpus_text,
                                        const std::unordered_map<std::string, int>& vocab_to_idx,
                                        int expert_count, int expert_size,
                                        const std::string& output_filepath);

namespace router_detail {
// Exposed for tests only.
TransitionMatrix json_to_matrix(const std::string& json);
std::string matrix_to_json(const TransitionMatrix& m);
}  // namespace router_detail
