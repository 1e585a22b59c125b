// What the command does to one input: compress, decompress, test or list.
// Each throws on a problem (FileError, FormatError, Interrupted, ...); the
// caller reports it and goes on with the next input.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"
#include "options.h"

namespace brevix::cli {

// What every input of one run shares.
struct RunSettings {
  const Options& options;
  EngineRef engine;    // the selected assets
  bool show_progress;  // standard error is a terminal and -q was not given
};

// `arg` is an input as named on the command line, "-" for standard input.
void compress_input(const std::string& arg, const RunSettings& run);
void decompress_input(const std::string& arg, const RunSettings& run);
void test_input(const std::string& arg, const RunSettings& run);

struct ListTotals {
  uint64_t files = 0;
  uint64_t frames = 0;
  uint64_t packed_bytes = 0;
  uint64_t text_bytes = 0;
};

// The listing: a table with a header and, for several files, a line of
// totals; or with `json`, one JSON array of an object per file.
void print_list_header(bool json);
void list_input(const std::string& arg, const RunSettings& run, ListTotals& totals);
void print_list_totals(const ListTotals& totals, bool json);

// The name messages use for an input: "stdin" for "-".
std::string input_display_name(const std::string& arg);

}  // namespace brevix::cli
