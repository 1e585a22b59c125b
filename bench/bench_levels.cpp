// Compression levels side by side: for every level, the total packed size
// of the given files and the compress and decompress speed, next to
// bzip2 -9 and xz -9e (liblzma preset 9 | extreme, CRC64 check, as the xz
// command writes) run in the same process on the same bytes.
//
//   bench_levels [--runs N] [--wall] [--levels FIRST-LAST] FILE...
//
// With no files it reads the English prose of the public corpus
// (alice29.txt, asyoulik.txt, lcet10.txt, plrabn12.txt, book1). Each time
// is the fastest of N runs (default 3) per file, summed over the files.
// Times are the thread's CPU time unless --wall is given: every codec here
// runs on one thread, and on a shared machine CPU time is far steadier than
// wall time, which counts the moments another process held the core.
// --levels measures only those levels (for example 4-9). MB is 10^6 bytes
// of uncompressed text, in both directions. Every stream is checked to
// decode to its file.
//
// Besides the absolute figures, each row states its size and speeds as
// ratios to bzip2 -9 (speed ratio above 1: faster than bzip2 -9; size
// ratio below 1: smaller), and on how many of the files it packs smaller
// than bzip2 -9. Every level is measured side by side with bzip2 -9, the
// two taking turns on each file, and its speed ratios are to that
// measurement of bzip2. Only these ratios compare across machines and
// runs; the two bzip2 rows show how far its own speed moved during the run.

#include <bzlib.h>
#include <lzma.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "brx.h"
#include "codec.h"
#include "engine.h"
#include "tokenizer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
  std::string name;
  std::string text;
};

struct Totals {
  size_t packed = 0;
  std::vector<size_t> packed_by_file;
  double compress_seconds = 0;
  double decompress_seconds = 0;
  bool round_trips = true;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool use_wall_time = false;

// Seconds on the clock the run is timed with.
double now_seconds() {
  if (use_wall_time)
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Fastest time of `runs` calls, keeping the last result.
template <typename Result>
double fastest_seconds(int runs, const std::function<Result()>& call, Result& result) {
  double fastest = 0;
  for (int r = 0; r < runs; ++r) {
    const double start = now_seconds();
    result = call();
    const double seconds = now_seconds() - start;
    fastest = r == 0 ? seconds : std::min(fastest, seconds);
  }
  return fastest;
}

Bytes bzip2_compress(const std::string& text) {
  unsigned int size = static_cast<unsigned int>(text.size() + text.size() / 100 + 600);
  Bytes out(size);
  std::string in = text;  // the library takes a mutable source
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, in.data(),
                               static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 compression failed");
  out.resize(size);
  return out;
}

std::string bzip2_decompress(const Bytes& packed, size_t original) {
  std::string out(original, '\0');
  unsigned int size = static_cast<unsigned int>(original);
  Bytes in = packed;
  if (BZ2_bzBuffToBuffDecompress(out.data(), &size, reinterpret_cast<char*>(in.data()),
                                 static_cast<unsigned int>(in.size()), 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 decompression failed");
  out.resize(size);
  return out;
}

Bytes xz_compress(const std::string& text) {
  Bytes out(lzma_stream_buffer_bound(text.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              out.data(), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz compression failed");
  out.resize(pos);
  return out;
}

std::string xz_decompress(const Bytes& packed, size_t original) {
  std::string out(original, '\0');
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0;
  size_t out_pos = 0;
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &in_pos, packed.size(),
                                reinterpret_cast<uint8_t*>(out.data()), &out_pos,
                                out.size()) != LZMA_OK)
    throw std::runtime_error("xz decompression failed");
  out.resize(out_pos);
  return out;
}

struct Codec {
  std::function<Bytes(const std::string&)> compress;
  std::function<std::string(const Bytes&, size_t)> decompress;
};

// Runs the codecs over every input, taking turns on each file, and sums
// each one's figures: codecs measured side by side see the same moments of
// a busy machine, so their ratios hold better than their times.
std::vector<Totals> measure_side_by_side(const std::vector<Input>& inputs, int runs,
                                         const std::vector<Codec>& codecs) {
  std::vector<Totals> totals(codecs.size());
  for (const Input& input : inputs) {
    std::vector<Bytes> packed(codecs.size());
    std::vector<std::string> back(codecs.size());
    std::vector<double> compress_fastest(codecs.size(), 0);
    std::vector<double> decompress_fastest(codecs.size(), 0);
    for (int r = 0; r < runs; ++r) {
      for (size_t c = 0; c < codecs.size(); ++c) {
        const double seconds = fastest_seconds<Bytes>(
            1, [&] { return codecs[c].compress(input.text); }, packed[c]);
        compress_fastest[c] = r == 0 ? seconds : std::min(compress_fastest[c], seconds);
      }
      for (size_t c = 0; c < codecs.size(); ++c) {
        const double seconds = fastest_seconds<std::string>(
            1, [&] { return codecs[c].decompress(packed[c], input.text.size()); }, back[c]);
        decompress_fastest[c] = r == 0 ? seconds : std::min(decompress_fastest[c], seconds);
      }
    }
    for (size_t c = 0; c < codecs.size(); ++c) {
      Totals& t = totals[c];
      t.compress_seconds += compress_fastest[c];
      t.decompress_seconds += decompress_fastest[c];
      t.packed += packed[c].size();
      t.packed_by_file.push_back(packed[c].size());
      if (back[c] != input.text) {
        t.round_trips = false;
        std::cerr << "round trip FAILED: " << input.name << "\n";
      }
    }
  }
  return totals;
}

Totals measure(const std::vector<Input>& inputs, int runs, const Codec& codec) {
  return measure_side_by_side(inputs, runs, {codec}).front();
}

// Files on which `t` packs smaller than `reference`.
size_t files_smaller(const Totals& t, const Totals& reference) {
  size_t smaller = 0;
  for (size_t f = 0; f < t.packed_by_file.size(); ++f)
    if (t.packed_by_file[f] < reference.packed_by_file[f]) ++smaller;
  return smaller;
}

void print_header() {
  std::printf("| %-27s | %10s | %6s | %9s | %11s | %8s | %9s | %11s | %8s | %10s |\n", "codec",
              "bytes", "ratio", "comp MB/s", "decomp MB/s", "size/bz2", "comp/bz2", "decomp/bz2",
              "< bz2 in", "round trip");
  std::printf(
      "|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(29, '-').c_str(),
      std::string(12, '-').c_str(), std::string(8, '-').c_str(), std::string(11, '-').c_str(),
      std::string(13, '-').c_str(), std::string(10, '-').c_str(), std::string(11, '-').c_str(),
      std::string(13, '-').c_str(), std::string(10, '-').c_str(), std::string(12, '-').c_str());
}

// One row: absolute figures, then size and speeds relative to bzip2 -9
// (`bz2`), and the files on which the row packs smaller than bzip2 -9.
void print_row(const std::string& name, const Totals& t, const Totals& bz2, size_t original) {
  const double mb = static_cast<double>(original) / 1e6;
  const std::string smaller =
      std::to_string(files_smaller(t, bz2)) + " of " + std::to_string(t.packed_by_file.size());
  std::printf(
      "| %-27s | %10zu | %6.3f | %9.2f | %11.2f | %8.4f | %8.2fx | %10.2fx | %8s | %10s |\n",
      name.c_str(), t.packed, static_cast<double>(original) / static_cast<double>(t.packed),
      mb / t.compress_seconds, mb / t.decompress_seconds,
      static_cast<double>(t.packed) / static_cast<double>(bz2.packed),
      bz2.compress_seconds / t.compress_seconds, bz2.decompress_seconds / t.decompress_seconds,
      smaller.c_str(), t.round_trips ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int first_level = codec_detail::MIN_LEVEL;
  int last_level = codec_detail::MAX_LEVEL;
  std::vector<std::filesystem::path> paths;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--runs" && a + 1 < argc)
      runs = std::max(1, std::stoi(argv[++a]));
    else if (arg == "--wall")
      use_wall_time = true;
    else if (arg == "--levels" && a + 1 < argc &&
             std::sscanf(argv[a + 1], "%d-%d", &first_level, &last_level) == 2)
      ++a;
    else
      paths.emplace_back(arg);
  }
  if (paths.empty()) {
    const std::filesystem::path corpus = BREVIX_CORPUS_DIR;
    for (const char* name : {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "book1"})
      paths.push_back(corpus / name);
  }

  std::vector<Input> inputs;
  size_t original = 0;
  for (const auto& path : paths) {
    inputs.push_back({path.filename().string(), read_file(path)});
    original += inputs.back().text.size();
  }

  const brevix::Engine& engine = *brevix::default_engine();
  engine.key_index();  // built before timing, as a long-running process has it

  std::printf("%zu files, %zu bytes; fastest of %d runs per file, %s time\n\n", inputs.size(),
              original, runs, use_wall_time ? "wall" : "CPU");
  // Each level runs side by side with bzip2 -9, whose figures from that
  // pairing are the row's reference; the bzip2 rows show the spread of
  // those references, which says how steady the machine was.
  const Codec bzip2{bzip2_compress, bzip2_decompress};
  std::vector<Totals> bz2_references;
  print_header();
  const auto brevix_decompress = [&](const Bytes& packed, size_t) {
    return decompress_adaptive_moe(
        engine, std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  };
  for (int level = std::max(first_level, codec_detail::MIN_LEVEL);
       level <= std::min(last_level, codec_detail::MAX_LEVEL); ++level) {
    const Codec brevix_level{
        [&](const std::string& text) { return compress_adaptive_moe(engine, text, level); },
        brevix_decompress};
    const std::vector<Totals> pair = measure_side_by_side(inputs, runs, {brevix_level, bzip2});
    const Totals& t = pair[0];
    const Totals& bz2 = pair[1];
    bz2_references.push_back(bz2);
    std::string name = "brevix level " + std::to_string(level);
    if (level == codec_detail::DEFAULT_LEVEL) name += " (compress)";
    if (level == brevix::DEFAULT_PACK_LEVEL) name += " (pack, CLI)";
    print_row(name, t, bz2, original);
  }
  if (bz2_references.empty()) bz2_references.push_back(measure(inputs, runs, bzip2));
  const auto by_speed = [](const Totals& a, const Totals& b) {
    return a.compress_seconds < b.compress_seconds;
  };
  const Totals& bz2_fastest =
      *std::min_element(bz2_references.begin(), bz2_references.end(), by_speed);
  const Totals& bz2_slowest =
      *std::max_element(bz2_references.begin(), bz2_references.end(), by_speed);
  const auto [xz_run, bz2_beside_xz] = [&] {
    const std::vector<Totals> pair =
        measure_side_by_side(inputs, runs, {Codec{xz_compress, xz_decompress}, bzip2});
    return std::pair{pair[0], pair[1]};
  }();
  print_row("bzip2 -9 (fastest pairing)", bz2_fastest, bz2_fastest, original);
  print_row("bzip2 -9 (slowest pairing)", bz2_slowest, bz2_fastest, original);
  print_row("xz -9e", xz_run, bz2_beside_xz, original);
  return 0;
}
