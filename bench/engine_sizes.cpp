// The sizes of engines as users meet them: the engine file and the assets
// a .brx member embeds, in the plain form (what brevix wrote before compact
// asset records) and the compact form it writes now, for the embedded
// engine and for engines trained with the default options on sample files.
//
//   build/bench/bench/engine_sizes NAME=FILE[,FILE...] ...
//
// Each NAME=FILES argument trains one engine on those files (one sample per
// file, as `brevix train --engine` does). Every engine is read back from
// both forms and must keep its fingerprint; the times are one write and one
// read of the compact form, and one read of the plain form.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_loader.h"
#include "asset_record.h"
#include "brx.h"
#include "engine_file.h"
#include "engine_training.h"

namespace {

using brevix::EngineRef;
using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = s.find(sep, start)) != std::string::npos; start = end + 1)
    parts.push_back(s.substr(start, end - start));
  parts.push_back(s.substr(start));
  return parts;
}

size_t deflated_size(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  return size;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bytes --embed-assets adds to a member: the member of an empty text
// with them, less the one without.
size_t embedded_cost(const EngineRef& engine) {
  brevix::WriteOptions with;
  with.embed_assets = true;
  const brevix::WriteOptions without;
  return brevix::compress_container("", engine, with).size() -
         brevix::compress_container("", engine, without).size();
}

void report(const std::string& name, const EngineRef& engine) {
  const std::string plain = brevix::plain_asset_bytes(*engine);
  const auto t_write = Clock::now();
  const std::string compact = brevix::asset_bytes(*engine);
  const double write_ms = ms_since(t_write);
  const auto t_read = Clock::now();
  const EngineRef back = brevix::engine_from_asset_bytes(compact);
  const double read_ms = ms_since(t_read);
  const auto t_plain = Clock::now();
  const EngineRef plain_back = brevix::engine_from_asset_bytes(plain);
  const double plain_read_ms = ms_since(t_plain);
  if (back->fingerprint != engine->fingerprint || plain_back->fingerprint != engine->fingerprint)
    throw std::runtime_error(name + ": an engine read back has another fingerprint");
  // Header (24 bytes) and checksum (8) around the asset record.
  const size_t file_before = 32 + plain.size();
  const size_t file_after = brevix::engine_file_bytes(*engine).size();
  // Record head (12 bytes) and the zlib stream of the asset record.
  const size_t embed_before = 12 + deflated_size(plain);
  const size_t embed_after = embedded_cost(engine);
  std::printf("%-10s %8zu %9zu %11zu %10zu %6.2fx %12zu %11zu %6.2fx %8.1f %8.1f %8.1f\n",
              name.c_str(), engine->vocab.size(), engine->primer_stream.size(), file_before,
              file_after, double(file_before) / double(file_after), embed_before, embed_after,
              double(embed_before) / double(embed_after), write_ms, read_ms, plain_read_ms);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::printf("%-10s %8s %9s %11s %10s %7s %12s %11s %7s %8s %8s %8s\n", "engine", "entries",
                "primer", "file before", "file now", "", "embed before", "embed now", "",
                "write ms", "read ms", "plain ms");
    report("default", brevix::default_engine());
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const size_t eq = arg.find('=');
      if (eq == std::string::npos) throw std::runtime_error("expected NAME=FILE[,FILE...]: " + arg);
      std::vector<std::string> samples;
      for (const std::string& path : split(arg.substr(eq + 1), ','))
        samples.push_back(read_file(path));
      const std::vector<std::string_view> views(samples.begin(), samples.end());
      report(arg.substr(0, eq), brevix::train_engine(views, brevix::EngineTrainingOptions{}));
    }
  } catch (const std::exception& e) {
    std::cerr << "engine_sizes: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
