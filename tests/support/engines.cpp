/*
 * Bridges the tests to the core's engines: it loads or rebuilds an engine and turns its vocabulary
 * back into loose data.
 */
#include "engines.h"

#include <iostream>
#include <utility>

#include "files.h"
#include "router_file.h"

namespace brevix_test {

const Engine& embedded_engine() { return *brevix::default_engine(); }

EngineRef load_engine(const std::string& vocab_path, const std::string& router_path) {
  // Lives until the return, so both loaders stay quiet and std::cerr is restored even if one
  // throws.
  const Capture silence(std::cerr);
  const VocabData vd = load_and_partition_wordlist(vocab_path);
  return brevix::make_engine(vd, load_router(router_path));
}

EngineRef with_router(const Engine& engine, TransitionMatrix router) {
  return brevix::make_engine(engine.vocab, std::move(router));
}

VocabData vocab_data(const Engine& engine) { return engine.vocab.to_vocab_data(); }

const VocabData& embedded_vocab_data() {
  static const VocabData vd = vocab_data(embedded_engine());
  return vd;
}

}  // namespace brevix_test
