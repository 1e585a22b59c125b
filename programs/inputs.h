// Which inputs the command works through: directories expanded with -r,
// and the files gzip also leaves alone unless forced (symbolic links,
// FIFOs and devices, and with --rm files that have other hard links).
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace brevix::cli {

struct Operands {
  std::vector<std::string> files;
  bool complete = true;  // false when a directory could not be read in full
};

// The operands in order, each directory replaced (with -r) by the regular
// files below it, sorted by name: when compressing every file without the
// .brx suffix, otherwise every file with it. Symbolic links and special
// files met below a directory are passed over, as gzip -r does; problems
// reading a directory are reported as they come.
Operands expand_operands(const Options& o);

// Throws FileError when the named input is one to leave alone without -f.
void check_input_kind(const std::string& arg, const Options& o);

}  // namespace brevix::cli
