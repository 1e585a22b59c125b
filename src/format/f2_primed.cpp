#include "f2_primed.h"

#include <cstdint>
#include <string>
#include <vector>

#include "f2_tokenizer.h"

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

std::unique_ptr<const TokenState> build_primed_state(const VocabView& vocab,
                                                     std::string_view primer_text) {
  static_assert(PRIMED_SPELLER_BITS == 20, "speller_table_bits gives 20 from 2^19 bytes up");
  auto coder = std::make_unique<TokenCoder<PrimingCoder>>(vocab, uint64_t{1} << 19);
  size_t lead = 0;
  const std::vector<Token> tokens = tokenize(primer_text, lead);
  PrimingCoder c;
  std::string unused;
  for (const Token& t : tokens)
    coder->code_token(c, primer_text.substr(t.start, t.word_len),
                      primer_text.substr(t.start + t.word_len, t.spacing_len), unused, UINT64_MAX);
  return std::make_unique<const TokenState>(std::move(*coder));
}

}  // namespace f2
