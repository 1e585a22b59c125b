// The embedded engine's tables, generated when brevix is built
// (embedded_engine_gen.cpp) and read in place.
#pragma once

#include <cstdint>

#include "router.h"
#include "vocab_table.h"

namespace brevix::embedded {

const VocabTable::Arrays& vocab_arrays();
TransitionMatrix router();
uint64_t fingerprint();

}  // namespace brevix::embedded
