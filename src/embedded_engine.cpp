/*
 * Turns the generated tables into the forms the engine takes, with the vocabulary's arrays shared
 * by reference and the router copied out.
 */
#include "embedded_engine.h"

#include "embedded_engine_tables.h"

namespace brevix::embedded {

const VocabTable::Arrays& vocab_arrays() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const VocabTable::Arrays arrays{
      std::string_view(embedded_tables::TEXT, embedded_tables::TEXT_SIZE),
      embedded_tables::ENTRY_ENDS,
      embedded_tables::ENTRY_COUNT,
      embedded_tables::SLOTS,
      embedded_tables::SLOT_COUNT,
      embedded_tables::KEY_COUNT,
      embedded_tables::EXPERT_SIZE,
      embedded_tables::PHRASE_SLOTS,
      embedded_tables::PHRASE_COUNT};
  return arrays;
}

TransitionMatrix router() {
  constexpr int n = embedded_tables::ROUTER_SIZE;
  TransitionMatrix matrix(n, std::vector<int>(n));
  // The flat table holds row after row: were n 4, row 2, column 1 would be element 9.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) matrix[r][c] = embedded_tables::ROUTER[r * n + c];
  return matrix;
}

uint64_t fingerprint() { return embedded_tables::FINGERPRINT; }

}  // namespace brevix::embedded
