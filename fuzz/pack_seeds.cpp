// Rebuilds the packed-stream seeds of fuzz_decompress from the text seeds
// of fuzz_roundtrip, with the embedded vocabulary and router, so the seeds
// always match the current stream format:
//
//   fuzz_pack_seeds fuzz/corpus/fuzz_roundtrip fuzz/corpus/fuzz_decompress
//
// Each text seed NAME becomes NAME.bvx in the output directory. A few
// synthetic texts too large to keep as text seeds (a word and a run of
// whitespace longer than one token can carry, many repeated lines) are
// packed as well: their streams are small, and they lead the decompressor
// to long outputs and long back-references.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "fuzz_common.h"

namespace {

struct Seed {
  std::string name;  // file name of the packed stream
  std::string text;
};

std::vector<Seed> synthetic_seeds() {
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += "The same line again and again.\n";
  return {
      {"long_word.bvx", "Start " + std::string(40000, 'x') + " end\n"},
      {"long_spacing.bvx", "gap" + std::string(33000, '\n') + "after" + std::string(300, ' ')},
      {"repeated_lines.bvx", repeated},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEXT_DIR STREAM_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path text_dir = argv[1];
  const std::filesystem::path stream_dir = argv[2];
  const auto& engine = brevix_fuzz::embedded_engine();

  std::vector<Seed> seeds = synthetic_seeds();
  for (const auto& entry : std::filesystem::directory_iterator(text_dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.push_back(
        {entry.path().filename().string() + ".bvx",
         std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }

  std::filesystem::create_directories(stream_dir);
  for (const Seed& seed : seeds) {
    const std::vector<uint8_t> packed = compress_adaptive_moe(engine, seed.text);
    const std::string back = decompress_adaptive_moe(engine, brevix_fuzz::as_chars(packed));
    if (back != seed.text) {
      std::fprintf(stderr, "round trip failed for %s\n", seed.name.c_str());
      return 1;
    }
    std::ofstream out(stream_dir / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()),
              static_cast<std::streamsize>(packed.size()));
  }
  std::printf("%zu packed streams written to %s\n", seeds.size(), stream_dir.c_str());
  return 0;
}
