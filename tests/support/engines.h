// The engines the tests code with: the core's Engine, loaded as the module
// loads it, and the helpers that take one to the codec's byte vectors and
// to the specified entry points' loose parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engine.h"
#include "router.h"
#include "vocab.h"

namespace brevix_test {

using brevix::Engine;
using brevix::EngineRef;

// The engine that the module loads before any init: the embedded word list
// and the embedded router state.
const Engine& embedded_engine();
// Loads a word list and a router state as the module's init does (an empty
// path selects the embedded asset), with the loaders' lines swallowed.
EngineRef load_engine(const std::string& vocab_path, const std::string& router_path);
// The same vocabulary with another router state and no primer.
EngineRef with_router(const Engine& engine, TransitionMatrix router);

// An engine's vocabulary as the specified entry points take it: the
// entries by index, their map and the expert counts. Built on each call.
VocabData vocab_data(const Engine& engine);
// vocab_data(embedded_engine()), built on first use.
const VocabData& embedded_vocab_data();

// A packed stream's bytes as the decompressor reads them.
inline std::string_view as_chars(const std::vector<uint8_t>& packed) {
  return {reinterpret_cast<const char*>(packed.data()), packed.size()};
}
// decompress_adaptive_moe on a stream held as a byte vector.
inline std::string decompress(const Engine& engine, const std::vector<uint8_t>& packed) {
  return decompress_adaptive_moe(engine, as_chars(packed));
}

}  // namespace brevix_test
