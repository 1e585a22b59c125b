#include "benchmark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "brx.h"
#include "file_io.h"
#include "report.h"
#include "signals.h"

namespace brevix::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One run of a small text is too short to time: each direction runs again
// until this much time has gone by, and the fastest run counts.
constexpr auto MIN_TIMED = std::chrono::seconds(1);
// Enough for a steady figure on the smallest texts, whose runs take
// microseconds.
constexpr int MAX_RUNS = 1000;

std::string read_all(const Input& in) {
  std::string text;
  std::vector<char> chunk(READ_CHUNK);
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) return text;
    text.append(chunk.data(), n);
    throw_if_interrupted();
  }
}

struct Timed {
  std::string result;  // of the last run
  double seconds;      // of the fastest run
};

template <typename Work>
Timed fastest_run(Work work) {
  Timed timed{{}, std::numeric_limits<double>::infinity()};
  const auto start = Clock::now();
  int runs = 0;
  do {
    const auto run_start = Clock::now();
    timed.result = work();
    const double seconds = std::chrono::duration<double>(Clock::now() - run_start).count();
    timed.seconds = std::min(timed.seconds, seconds);
    ++runs;
  } while (Clock::now() - start < MIN_TIMED && runs < MAX_RUNS);
  return timed;
}

// Text per second, in MB/s, in both directions (as -v reports it).
std::string speed_text(uint64_t text_bytes, double seconds) {
  if (text_bytes == 0 || !(seconds > 0)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(text_bytes) / 1e6 / seconds);
  return buf;
}

void print_bench_row(const std::string& level, const std::string& text, const std::string& packed,
                     const std::string& ratio, const std::string& compress,
                     const std::string& decompress, const std::string& name) {
  std::printf("%5s %13s %13s %7s  %13s  %15s  %s\n", level.c_str(), text.c_str(), packed.c_str(),
              ratio.c_str(), compress.c_str(), decompress.c_str(), name.c_str());
}

// "-8". Appended piece by piece: GCC 12 warns (-Wrestrict) about prefixing a
// std::string with a literal, wrongly.
std::string level_label(int level) {
  std::string label = "-";
  label += std::to_string(level);
  return label;
}

void bench_level(const std::string& name, const std::string& text, int level,
                 const RunSettings& run) {
  const Options& o = run.options;
  const WriteOptions write{level, o.threads, o.frame_size, o.embed_assets, o.format};
  const Timed packed = fastest_run(
      [&] { return compress_container(text, run.engine, write, throw_if_interrupted); });
  const Timed unpacked = fastest_run([&] {
    return decompress_container(packed.result, run.engine, o.threads, throw_if_interrupted);
  });
  if (unpacked.result != text)
    throw FileError(name, "level " + std::to_string(level) +
                              ": the text did not come back unchanged from compression");
  print_bench_row(level_label(level), group_digits(text.size()), group_digits(packed.result.size()),
                  ratio_text(text.size(), packed.result.size()),
                  speed_text(text.size(), packed.seconds),
                  speed_text(text.size(), unpacked.seconds), name);
  // A row as soon as it is known: the levels of a large text take minutes.
  std::fflush(stdout);
}

}  // namespace

void print_bench_header() {
  print_bench_row("Level", "Uncompressed", "Compressed", "Ratio", "Compress MB/s",
                  "Decompress MB/s", "Filename");
}

void bench_input(const std::string& arg, const RunSettings& run) {
  const Input in = arg == "-" ? Input::standard_input() : Input::open_file(arg);
  const std::string text = read_all(in);
  const Options& o = run.options;
  const int last = o.bench_end_level != 0 ? o.bench_end_level : o.level;
  for (int level = o.level; level <= last; ++level) bench_level(in.name(), text, level, run);
}

}  // namespace brevix::cli
