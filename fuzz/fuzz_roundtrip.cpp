// Compresses arbitrary bytes with the embedded vocabulary and router, the
// way the Python module does, then decompresses the stream: every byte
// string is a valid text, so both calls must succeed and give back exactly
// the input.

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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  brevix_fuzz::check_round_trip(text, codec_detail::DEFAULT_LEVEL);
  return 0;
}
