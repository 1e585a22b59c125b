// One compress or decompress of a file with the embedded engine, for
// counting instructions under callgrind, where a fixed amount of work per
// run matters more than wall time:
//
//   valgrind --tool=callgrind --toggle-collect='decompress_adaptive_moe(*'
//       build/bench/bench/codec_run decompress ../shared/corpus/book1
//
// (one command line). `compress FILE` compresses the file; `decompress FILE`
// compresses it first (outside the counted function when collection is
// toggled as above) and then decompresses it. `repeat N` before the mode
// runs the counted step N times (for short texts, where per-call costs
// dominate); `level N` compresses at that level instead of the default;
// `format 2` writes a format-2 stream.
// The round trip is checked and the sizes printed.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engine.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int repeat = 1;
  int level = codec_detail::DEFAULT_LEVEL;
  int format = codec_detail::FORMAT_1;
  while (args.size() >= 2 && (args[0] == "repeat" || args[0] == "level" || args[0] == "format")) {
    const int n = std::atoi(args[1].c_str());
    if (args[0] == "repeat")
      repeat = std::max(1, n);
    else if (args[0] == "format")
      format = n;
    else
      level = n;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2 || (args[0] != "compress" && args[0] != "decompress")) {
    std::cerr << "usage: codec_run [repeat N] [level N] [format N] compress|decompress FILE\n";
    return 2;
  }
  const brevix::Engine& engine = *brevix::default_engine();
  engine.key_index();  // built before timing, as a long-running process has it

  const std::string text = read_file(args[1]);
  const auto compress = [&] {
    return format == codec_detail::FORMAT_2
               ? codec_detail::compress_stream_f2(engine.setup(), text, level)
               : compress_adaptive_moe(engine, text, level);
  };
  const auto decompress = [&](const std::vector<uint8_t>& packed) {
    return decompress_adaptive_moe(
        engine, std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  };

  std::vector<uint8_t> packed;
  std::string restored;
  if (args[0] == "compress") {
    for (int k = 0; k < repeat; ++k) packed = compress();
    restored = decompress(packed);
  } else {
    packed = compress();
    for (int k = 0; k < repeat; ++k) restored = decompress(packed);
  }
  std::cout << text.size() << " bytes -> " << packed.size() << " packed"
            << (restored == text ? "" : " (ROUND TRIP MISMATCH)") << "\n";
  return restored == text ? 0 : 1;
}
