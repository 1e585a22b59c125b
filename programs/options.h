// The command line: what the user asked for, parsed from a table with one
// row per option.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "brx.h"

namespace brevix::cli {

// A malformed command line; the program exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Operation { compress, decompress, test, list };

// Output detail: 0 with -q (errors only), 1 by default (progress line on a
// terminal), 2 and more with each -v.
inline constexpr int QUIET = 0;
inline constexpr int NORMAL = 1;
inline constexpr int VERBOSE = 2;

struct Options {
  bool decompress = false;  // -d, or the program was started as unbrevix
  bool test = false;        // -t
  bool list = false;        // -l
  bool to_stdout = false;   // -c
  std::string output;       // -o; empty: named after the input
  bool force = false;
  bool remove_input = false;  // --rm; -k turns it off again
  int verbosity = NORMAL;
  int level = DEFAULT_LEVEL;  // -1 ... -9, --fast, --best, --level N
  int threads = 0;            // 0: one per core
  uint32_t frame_size = DEFAULT_FRAME_SIZE;
  std::string vocab_path;   // empty: the embedded word list
  std::string router_path;  // empty: the embedded router state
  bool embed_assets = false;
  bool recursive = false;  // -r: directories stand for the files below them
  bool show_version = false;
  bool show_help = false;
  std::vector<std::string> files;  // "-" is standard input

  Operation operation() const {
    if (list) return Operation::list;
    if (test) return Operation::test;
    return decompress ? Operation::decompress : Operation::compress;
  }
};

struct TrainOptions {
  std::vector<std::string> corpora;  // "-" is standard input
  std::string output;                // "-" is standard output
  std::string vocab_path;
  bool force = false;
  int verbosity = NORMAL;
  bool show_help = false;
};

// Parses the arguments after the program name. Throws UsageError for
// unknown options, bad values and combinations that make no sense.
Options parse_options(const std::vector<std::string>& args, bool as_unbrevix);
TrainOptions parse_train_options(const std::vector<std::string>& args);

std::string help_text(const std::string& program);
std::string train_help_text(const std::string& program);

}  // namespace brevix::cli
