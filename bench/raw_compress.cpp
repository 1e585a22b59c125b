// Time and peak memory of one raw compress of texts that repeat little:
// random bytes, and random words of the embedded vocabulary joined by
// spaces. Each case runs in a child process of its own, so that its peak
// resident set (the text it makes included) is its own; two sizes per kind
// show how time and memory grow with the input. The peak counts the engine
// and the text too, as a caller holding both would see it.
//
//   build/bench/bench/raw_compress [--mb N,M] [--levels L,...] [--kinds bytes,words]
//
// (`make bench-raw`, with BENCH_ARGS for the options). The defaults are 8
// and 16 MB at levels 3 (the raw compress's default) and 8 (the
// container's). Times are wall-clock seconds of one run on whatever load
// the machine has; nothing is asserted.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engine.h"

namespace {

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

std::vector<std::string> parse_names(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

// The same text on every run, of exactly `bytes` bytes.
std::string make_text(const std::string& kind, size_t bytes, const brevix::Engine& engine) {
  std::mt19937_64 rng(12345);
  std::string text;
  text.reserve(bytes + 64);
  if (kind == "bytes") {
    while (text.size() < bytes) text.push_back(static_cast<char>(rng() & 0xFF));
    return text;
  }
  std::vector<std::string_view> words;
  engine.vocab.for_each_key([&](std::string_view key, int) { words.push_back(key); });
  while (text.size() < bytes) {
    text += words[rng() % words.size()];
    text += ' ';
  }
  text.resize(bytes);
  return text;
}

// Runs one case in this process and prints its row.
void run_case(const std::string& kind, int mb, int level) {
  const brevix::Engine& engine = *brevix::default_engine();
  engine.key_index();
  const std::string text = make_text(kind, size_t(mb) << 20, engine);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> packed = compress_adaptive_moe(engine, text, level);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("%-6s %6d %6d %12zu %9.2f %10.1f %8.1fx\n", kind.c_str(), mb, level, packed.size(),
              seconds, peak_mb, peak_mb / mb);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{8, 16};
  std::vector<int> levels{codec_detail::DEFAULT_LEVEL, 8};
  std::vector<std::string> kinds{"bytes", "words"};
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string option = argv[k];
    if (option == "--mb") {
      sizes = parse_list(argv[k + 1]);
    } else if (option == "--levels") {
      levels = parse_list(argv[k + 1]);
    } else if (option == "--kinds") {
      kinds = parse_names(argv[k + 1]);
    } else if (option == "--case") {  // one case, in the child
      const std::vector<std::string> c = parse_names(argv[k + 1]);
      run_case(c.at(0), std::atoi(c.at(1).c_str()), std::atoi(c.at(2).c_str()));
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: raw_compress [--mb N,M] [--levels L,...] [--kinds bytes,words]\n");
      return 2;
    }
  }
  std::printf("%-6s %6s %6s %12s %9s %10s %9s\n", "kind", "MB", "level", "packed", "seconds",
              "peak MB", "peak/in");
  std::fflush(stdout);  // before the children write theirs
  for (const std::string& kind : kinds)
    for (const int level : levels)
      for (const int mb : sizes) {
        const std::string spec = kind + "," + std::to_string(mb) + "," + std::to_string(level);
        const pid_t child = fork();
        if (child == 0) {
          execl("/proc/self/exe", argv[0], "--case", spec.c_str(), static_cast<char*>(nullptr));
          _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          std::printf("%-6s %6d %6d  failed\n", kind.c_str(), mb, level);
      }
  return 0;
}
