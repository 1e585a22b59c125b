#include "f2_primed.h"

#include <cstdint>
#include <string>
#include <vector>

namespace f2 {

namespace {

// Codes nothing: every decision keeps the value it is given, as an encoder
// would, so that the models learn the primer as a stream of it would teach
// them.
struct PrimingCoder {
  static constexpr bool DECODING = false;
  void put(uint32_t, uint32_t, uint32_t) {}
  int bit(int b, uint32_t) { return b; }
  uint32_t raw(uint32_t v, int) { return v; }
};

}  // namespace

std::unique_ptr<const PrimedStart> build_primed_start(const VocabView& vocab,
                                                      std::string_view primer_text) {
  static_assert(PRIMED_SPELLER_BITS == 20, "speller_table_bits gives 20 from 2^19 bytes up");
  auto start = std::make_unique<PrimedStart>();
  start->text.assign(primer_text);
  size_t lead = 0;
  start->tokens = tokenize(start->text, lead);
  auto coder = std::make_unique<TokenCoder<PrimingCoder>>(vocab, uint64_t{1} << 19);
  PrimingCoder c;
  std::string unused;
  for (size_t k = 0; k < start->tokens.size(); ++k)
    coder->code_token(c, start->word(k), start->spacing(k), unused, UINT64_MAX);
  start->models = std::make_unique<const TokenState>(std::move(*coder));
  return start;
}

}  // namespace f2
