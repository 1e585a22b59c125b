// Compresses arbitrary bytes at a level chosen by the first byte, with the
// embedded vocabulary and router, then decompresses the stream with the one
// decoder: every level must give back exactly the text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::embedded_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr int LEVELS = codec_detail::MAX_LEVEL - codec_detail::MIN_LEVEL + 1;
  const int level = codec_detail::MIN_LEVEL + data[0] % LEVELS;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  brevix_fuzz::check_round_trip(text, level);
  return 0;
}
