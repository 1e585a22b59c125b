/*
 * Feeds loose vocabularies and matrices, or a whole engine, to the codec. The map-based pair
 * builds a fresh vocabulary table per call but takes its router state from a per-thread slot, and
 * the shape check comes before that slot is touched. The engine overloads forward straight to the
 * frame functions.
 */
#include "adaptive_moe.h"

#include <optional>

#include "stream_format.h"
#include "tokenizer.h"

namespace {

// The router state a matrix starts a stream with. Building it (row sums,
// maxima, predictions) costs more than decoding a short message, and callers
// nearly always pass the matrix of the call before, so the last one built is
// kept per thread.
const RouterState& router_of(const TransitionMatrix& matrix) {
  struct Built {
    TransitionMatrix matrix;
    std::optional<RouterState> router;
  };
  thread_local Built built;
  // The returned reference lasts until this thread asks for a different matrix, when emplace
  // destroys the old state. If building throws, the optional is left empty and the next call
  // builds again.
  if (!built.router || built.matrix != matrix) {
    built.router.emplace(matrix);
    built.matrix = matrix;
  }
  return *built.router;
}

}  // namespace

std::vector<uint8_t> compress_adaptive_moe(const std::string& text,
                                           const std::unordered_map<std::string, int>& vocab_to_idx,
                                           const TransitionMatrix& initial_matrix, int expert_count,
                                           int expert_size, bool) {
  const VocabTable vocab(vocab_to_idx, expert_size);
  // Leaving before the shape check gives empty text an empty stream even with a matrix the check
  // would refuse.
  if (text.empty()) return {};
  codec_internal::check_engine_shape(initial_matrix, expert_count, expert_size);
  const VocabKeyIndex keys(vocab);
  return codec_detail::compress_stream({vocab, initial_matrix, router_of(initial_matrix)}, keys,
                                       text);
}

std::string decompress_adaptive_moe(const std::vector<uint8_t>& packed_bytes,
                                    const std::vector<std::string>& vocab,
                                    const std::unordered_map<std::string, int>& vocab_to_idx,
                                    const TransitionMatrix& initial_matrix, int expert_count,
                                    int expert_size, bool) {
  // Empty input is checked too, unlike in compression, and a bad shape throws before the tables
  // are built.
  codec_internal::check_engine_shape(initial_matrix, expert_count, expert_size);
  const VocabTable table(vocab, vocab_to_idx, expert_size);
  return codec_detail::decompress_stream(
      {table, initial_matrix, router_of(initial_matrix)},
      std::string_view(reinterpret_cast<const char*>(packed_bytes.data()), packed_bytes.size()));
}

std::vector<uint8_t> compress_adaptive_moe(const brevix::Engine& engine, std::string_view text,
                                           int level) {
  return brevix::compress_frame(engine, text, {brevix::FORMAT_1, level});
}

std::string decompress_adaptive_moe(const brevix::Engine& engine, std::string_view packed,
                                    uint64_t max_size) {
  return brevix::decompress_frame(engine, packed, max_size);
}
