// Compresses arbitrary bytes at a level chosen by the first byte, with the
// embedded vocabulary and router, then decompresses the stream with the one
// decoder: every level must give back exactly the text.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::embedded_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& engine = brevix_fuzz::embedded_engine();
  constexpr int LEVELS = codec_detail::MAX_LEVEL - codec_detail::MIN_LEVEL + 1;
  const int level = codec_detail::MIN_LEVEL + data[0] % LEVELS;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<uint8_t> packed;
  try {
    packed = codec_detail::compress(text, engine.vd.vocab_to_idx, *engine.key_index, engine.matrix,
                                    engine.vd.expert_count, engine.vd.expert_size, level);
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("compress threw", e);
  }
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
