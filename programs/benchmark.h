// brevix -b: each input compressed and decompressed in memory, at one level
// or at each of a range, the round trip checked, and the sizes, ratio and
// speeds printed a line per input and level. Nothing is written to files.
#pragma once

#include <string>

#include "actions.h"

namespace brevix::cli {

void print_bench_header();
// Throws FileError when the text does not come back unchanged.
void bench_input(const std::string& arg, const RunSettings& run);

}  // namespace brevix::cli
