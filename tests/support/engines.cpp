#include "engines.h"

#include <iostream>
#include <utility>

#include "codec.h"
#include "files.h"

namespace brevix_test {

std::vector<uint8_t> Engine::compress(std::string_view text, const TransitionMatrix& router) const {
  return compress_adaptive_moe(std::string(text), vd.vocab_to_idx, router, vd.expert_count,
                               vd.expert_size, false);
}

std::string Engine::decompress(const std::vector<uint8_t>& packed,
                               const TransitionMatrix& router) const {
  return decompress_adaptive_moe(packed, vd.vocab, vd.vocab_to_idx, router, vd.expert_count,
                                 vd.expert_size, false);
}

Engine load_engine(const std::string& vocab_path, const std::string& router_path) {
  const Capture silence(std::cerr);
  VocabData vd = load_and_partition_wordlist(vocab_path);
  return Engine{std::move(vd), load_router(router_path)};
}

const Engine& embedded_engine() {
  static const Engine engine = load_engine("", "");
  return engine;
}

}  // namespace brevix_test
