// Sizes and CPU times of real brevix streams, for bench/format2/real.py,
// which sets them beside PPMd, bzip2, xz and zstd.
//
//   f2_real [runs N] [format F] [level L] file FILE
//       one text: packed size, and the fastest of N compresses and of N
//       decompresses (CPU seconds of the process)
//   f2_real [runs N] [level L] messages FILE
//       many short texts, one call each, in format 1 and format 2 at level
//       L, and format 1 at the default level too; FILE holds them as
//       "<length>\n<bytes>" records
//
// Output is one JSON object on stdout. Every stream is decoded and compared
// with its text; a mismatch makes the exit status 1.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engine.h"

namespace {

using Packed = std::vector<uint8_t>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "<length>\n<bytes>" records, so that messages may hold line feeds.
std::vector<std::string> read_messages(const std::string& path) {
  const std::string all = read_file(path);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t eol = all.find('\n', pos);
    if (eol == std::string::npos) break;
    const size_t length = std::strtoull(all.c_str() + pos, nullptr, 10);
    if (eol + 1 + length > all.size()) {
      std::cerr << "truncated message record in " << path << "\n";
      std::exit(2);
    }
    out.push_back(all.substr(eol + 1, length));
    pos = eol + 1 + length;
  }
  return out;
}

// Process CPU time rather than wall time: the machine running this is
// usually shared, and the peers are timed the same way (time.process_time).
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Codec {
  const brevix::Engine& engine;
  brevix::Coding coding;

  Packed compress(std::string_view text) const {
    return brevix::compress_frame(engine, text, coding);
  }
  std::string decompress(const Packed& packed) const {
    return decompress_adaptive_moe(
        engine, std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  }
};

// The fastest of `runs` calls of `step`, in CPU seconds.
template <typename Step>
double fastest(int runs, Step step) {
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < runs; ++k) {
    const double t = cpu_seconds();
    step();
    best = std::min(best, cpu_seconds() - t);
  }
  return best;
}

int run_file(const Codec& codec, int runs, const std::string& path) {
  const std::string text = read_file(path);
  Packed packed;
  std::string restored;
  const double tc = fastest(runs, [&] { packed = codec.compress(text); });
  const double td = fastest(runs, [&] { restored = codec.decompress(packed); });
  const bool ok = restored == text;
  std::printf(
      "{\"format\": %d, \"level\": %d, \"bytes\": %zu, \"packed\": %zu, \"compress_s\": %.6f, "
      "\"decompress_s\": %.6f, \"round_trip\": %s}\n",
      codec.coding.format, codec.coding.level, text.size(), packed.size(), tc, td,
      ok ? "true" : "false");
  return ok ? 0 : 1;
}

struct MessageTimes {
  double compress_s = std::numeric_limits<double>::infinity();
  double decompress_s = std::numeric_limits<double>::infinity();
  size_t packed = 0;
  bool ok = true;
};

// One round: every message compressed by its own call, then every stream
// decompressed; keeps the faster round of each.
void message_round(const Codec& codec, const std::vector<std::string>& messages,
                   MessageTimes& times) {
  std::vector<Packed> packed(messages.size());
  double t = cpu_seconds();
  for (size_t i = 0; i < messages.size(); ++i) packed[i] = codec.compress(messages[i]);
  times.compress_s = std::min(times.compress_s, cpu_seconds() - t);
  std::vector<std::string> restored(messages.size());
  t = cpu_seconds();
  for (size_t i = 0; i < messages.size(); ++i) restored[i] = codec.decompress(packed[i]);
  times.decompress_s = std::min(times.decompress_s, cpu_seconds() - t);
  times.packed = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    times.packed += packed[i].size();
    times.ok = times.ok && restored[i] == messages[i];
  }
}

int run_messages(const brevix::Engine& engine, int runs, int level, const std::string& path) {
  const std::vector<std::string> messages = read_messages(path);
  if (messages.empty()) {
    std::cerr << "no messages in " << path << "\n";
    return 2;
  }
  size_t bytes = 0;
  for (const std::string& m : messages) bytes += m.size();
  struct Entry {
    const char* name;
    Codec codec;
    MessageTimes times;
  };
  std::vector<Entry> entries = {
      {"format1", Codec{engine, {brevix::FORMAT_1, level}}, {}},
      {"format2", Codec{engine, {brevix::FORMAT_2, level}}, {}},
      {"format1_default_level", Codec{engine, {brevix::FORMAT_1, brevix::DEFAULT_LEVEL}}, {}},
  };
  // The codecs take turns within each round, so a busy moment of the
  // machine falls on all of them alike.
  for (int k = 0; k < runs; ++k)
    for (Entry& e : entries) message_round(e.codec, messages, e.times);
  bool ok = true;
  std::printf("{\"messages\": %zu, \"bytes\": %zu, \"level\": %d, \"default_level\": %d",
              messages.size(), bytes, level, brevix::DEFAULT_LEVEL);
  for (const Entry& e : entries) {
    std::printf(
        ", \"%s\": {\"packed\": %zu, \"compress_us\": %.3f, \"decompress_us\": %.3f, "
        "\"round_trip\": %s}",
        e.name, e.times.packed, e.times.compress_s * 1e6 / static_cast<double>(messages.size()),
        e.times.decompress_s * 1e6 / static_cast<double>(messages.size()),
        e.times.ok ? "true" : "false");
    ok = ok && e.times.ok;
  }
  std::printf("}\n");
  return ok ? 0 : 1;
}

int usage() {
  std::cerr << "usage: f2_real [runs N] [format F] [level L] file FILE\n"
               "       f2_real [runs N] [level L] messages FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int runs = 3;
  brevix::Coding coding{brevix::FORMAT_2, 8};
  while (args.size() >= 2 && (args[0] == "runs" || args[0] == "level" || args[0] == "format")) {
    const int n = std::atoi(args[1].c_str());
    if (args[0] == "runs")
      runs = std::max(1, n);
    else if (args[0] == "format")
      coding.format = n;
    else
      coding.level = n;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2 || (args[0] != "file" && args[0] != "messages")) return usage();
  try {
    brevix::check_coding(coding);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  const brevix::Engine& engine = *brevix::default_engine();
  engine.key_index();  // built before timing, as a long-running process has it
  if (args[0] == "file") return run_file(Codec{engine, coding}, runs, args[1]);
  return run_messages(engine, runs, coding.level, args[1]);
}
