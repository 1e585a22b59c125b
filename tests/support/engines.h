// The engine that the module loads before any init: the embedded word list
// and the embedded router state, built once per process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "router_file.h"
#include "vocab.h"

namespace brevix_test {

struct Engine {
  VocabData vd;
  TransitionMatrix matrix;

  // The codec's public entry points with this engine's vocabulary and a
  // router state: this engine's own unless another is given.
  std::vector<uint8_t> compress(std::string_view text) const { return compress(text, matrix); }
  std::vector<uint8_t> compress(std::string_view text, const TransitionMatrix& router) const;
  std::string decompress(const std::vector<uint8_t>& packed) const {
    return decompress(packed, matrix);
  }
  std::string decompress(const std::vector<uint8_t>& packed, const TransitionMatrix& router) const;
};

// Loads a word list and a router state as the module's init does (an empty
// path selects the embedded asset), with the loaders' lines swallowed.
Engine load_engine(const std::string& vocab_path, const std::string& router_path);
// load_engine("", ""), loaded on first use.
const Engine& embedded_engine();

}  // namespace brevix_test
