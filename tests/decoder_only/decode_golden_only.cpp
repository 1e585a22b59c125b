// Decodes every NAME.bvx of a folder of golden vectors with the embedded
// engine's tables and compares it with NAME.txt, through the decoder's own
// entry point: no engine, no tokenizer, no compressor.
//
//   decode_golden_only tests/golden/default
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec.h"
#include "embedded_engine.h"
#include "router.h"
#include "vocab_table.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s GOLDEN_DIR\n", argv[0]);
    return 2;
  }
  const VocabTable vocab(brevix::embedded::vocab_arrays());
  const TransitionMatrix router = brevix::embedded::router();
  const RouterState start_router(router);
  const codec_detail::CodecSetup setup{vocab, router, start_router, nullptr};
  int decoded = 0;
  int failed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() != ".bvx") continue;
    std::filesystem::path text_path = entry.path();
    text_path.replace_extension(".txt");
    try {
      if (codec_detail::decompress_stream(setup, read_file(entry.path())) != read_file(text_path)) {
        std::fprintf(stderr, "%s: decodes to another text\n", entry.path().c_str());
        ++failed;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", entry.path().c_str(), e.what());
      ++failed;
    }
    ++decoded;
  }
  std::printf("%d golden vectors decoded, %d failed\n", decoded, failed);
  return decoded > 0 && failed == 0 ? 0 : 1;
}
