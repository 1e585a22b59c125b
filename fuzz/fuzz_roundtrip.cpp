// Compresses arbitrary bytes with the embedded vocabulary and router, the
// way the Python module does, then decompresses the stream: every byte
// string is a valid text, so both calls must succeed and give back exactly
// the input.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::embedded_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& engine = brevix_fuzz::embedded_engine();
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<uint8_t> packed;
  try {
    packed = engine.compress(text);
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("compress threw", e);
  }
  // Only the empty text packs to the empty stream (it has no header).
  if (packed.empty() != text.empty()) brevix_fuzz::fail("empty stream iff empty text");

  std::string unpacked;
  try {
    unpacked = engine.decompress(packed);
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("decompress of a fresh stream threw", e);
  }
  if (unpacked != text) brevix_fuzz::fail("round trip changed the text");
  return 0;
}
