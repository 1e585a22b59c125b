// The command line: what the user asked for, parsed from a table with one
// row per option.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brx.h"

namespace brevix::cli {

// A malformed command line. The program exits with status 1, as gzip, xz
// and zstd do for a bad option: scripts that test for failure see one.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Operation { compress, decompress, test, list, bench };

// How an option is described in --help, the manual page and the shell
// completions.
struct OptionDoc {
  std::string_view value_name;  // "FILE", "N"; empty when it takes none
  std::string_view section;     // starts a section of --help; empty: the one before
  std::string_view help;        // lines broken with \n; empty: an alias, not listed
  // For an option taking a file: the names the shells offer for it, as a
  // glob ("*.brxe"), with the directories that lead to them; empty: any
  // file.
  std::string_view completes = {};
};

// An option as it is written: "-d" and "--decompress" (either may be
// empty), or "-1 ... -9" for the levels.
struct OptionSpelling {
  std::string letter;
  std::string name;
  bool takes_value;
  OptionDoc doc;
};

// Output detail: 0 with -q (errors only), 1 by default (progress line on a
// terminal), 2 and more with each -v.
inline constexpr int QUIET = 0;
inline constexpr int NORMAL = 1;
inline constexpr int VERBOSE = 2;

struct Options {
  bool decompress = false;  // -d, or the program was started as unbrevix
  bool test = false;        // -t
  bool list = false;        // -l
  bool json = false;        // --json: the listing as JSON
  bool bench = false;       // -b: compress and decompress in memory, write nothing
  int bench_end_level = 0;  // -e: with -b, every level from `level` to this; 0: `level` only
  bool to_stdout = false;   // -c
  std::string output;       // -o; empty: named after the input
  bool force = false;
  bool remove_input = false;  // --rm; -k turns it off again
  int verbosity = NORMAL;
  bool progress = true;            // --no-progress turns the progress line off, nothing else
  int level = DEFAULT_PACK_LEVEL;  // -1 ... -9, --fast, --best, --level N
  int format = FORMAT_1;           // --format N: the stream format of the frames written
  int threads = 0;                 // 0: one per core
  uint32_t frame_size = DEFAULT_FRAME_SIZE;
  std::string vocab_path;   // empty: the embedded word list
  std::string router_path;  // empty: the embedded router state
  std::string engine_path;  // -D: an engine file instead of the two above
  bool embed_assets = false;
  bool recursive = false;  // -r: directories stand for the files below them
  bool show_version = false;
  bool show_help = false;
  std::string show_document;       // "man", "bash" or "zsh": print that, do nothing else
  std::vector<std::string> files;  // "-" is standard input

  Operation operation() const {
    if (bench) return Operation::bench;
    if (list) return Operation::list;
    if (test) return Operation::test;
    return decompress ? Operation::decompress : Operation::compress;
  }
};

struct TrainOptions {
  std::vector<std::string> corpora;  // "-" is standard input
  std::string output;                // "-" is standard output
  std::string vocab_path;
  // --engine: learn a whole engine (word list, router state, primer) from
  // the corpora as samples, instead of a router state for a word list.
  bool engine = false;
  uint32_t words = 0;        // 0: the trainer's default
  int64_t primer_size = -1;  // -1: the trainer's default
  bool force = false;
  int verbosity = NORMAL;
  bool show_help = false;
};

// Parses the arguments after the program name. Throws UsageError for
// unknown options, bad values and combinations that make no sense.
Options parse_options(const std::vector<std::string>& args, bool as_unbrevix);
TrainOptions parse_train_options(const std::vector<std::string>& args);

// The option tables, in their order, for the documents made from them.
std::vector<OptionSpelling> option_spellings();
std::vector<OptionSpelling> train_option_spellings();

// Made from those tables (docs.cpp).
std::string help_text(const std::string& program);
std::string train_help_text(const std::string& program);
std::string man_page(const std::string& version);
std::string completion_script(const std::string& shell);

}  // namespace brevix::cli
