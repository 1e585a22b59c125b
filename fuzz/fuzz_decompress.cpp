// Decompresses arbitrary bytes with the embedded vocabulary and router.
//
// Any byte string is a possible packed stream, so the decompressor must
// either return some text or throw; it must never read outside the
// vocabulary, the token list or the payload. Damaged streams are expected to
// fail with std::invalid_argument or std::length_error; other exceptions are
// tolerated too (only crashes and sanitizer reports count) unless
// BREVIX_FUZZ_STRICT is set.
//
// A text that decodes must also survive a round trip of its own: the
// decoder builds texts (very long literal words, odd whitespace, bytes that
// no tokenizer would cut that way) that the round-trip target rarely makes.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "ans.h"
#include "codec.h"
#include "fuzz_common.h"

namespace {

// The header may declare up to 2^31-1 tokens, and one back-reference can
// repeat a token of a 32767-byte word and a 32767-byte spacing for every one
// of them: a 3.5 KB stream declaring 100,000 tokens legitimately decodes to
// 6.5 GB, and one declaring 10,000 tokens needs about 1 GB here. Capping the
// declared count at 2,000 bounds any output at 131 MB (about 350 MB of
// memory and well under a second with the sanitizers), within the memory
// and time limits the fuzz script sets. The cap applies to the count as the
// decoder reads it (a signed 32-bit integer), so negative and wrapped-around
// counts still reach the decoder.
constexpr int32_t MAX_DECLARED_TOKENS = 2000;

// Decoded texts up to this size are compressed and decompressed again; it
// is above the 32767-byte literal limit so the compressor's splitting of
// oversized words and spacings is reached.
constexpr size_t MAX_RECHECK_BYTES = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::embedded_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& engine = brevix_fuzz::embedded_engine();
  const std::vector<uint8_t> packed(data, data + size);

  size_t ptr = 0;
  const auto declared_tokens = static_cast<int32_t>(decode_varint(packed, ptr));
  if (declared_tokens > MAX_DECLARED_TOKENS) return -1;  // keep out of the corpus

  std::string text;
  try {
    text = decompress_adaptive_moe(engine, brevix_fuzz::as_chars(packed));
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  } catch (const std::exception& e) {
    if (brevix_fuzz::strict_mode()) brevix_fuzz::fail_with("decompress threw", e);
    return 0;
  }

  if (text.size() > MAX_RECHECK_BYTES) return 0;
  std::vector<uint8_t> repacked;
  std::string again;
  try {
    repacked = compress_adaptive_moe(engine, text);
    again = decompress_adaptive_moe(engine, brevix_fuzz::as_chars(repacked));
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("round trip of a decoded text threw", e);
  }
  if (again != text) brevix_fuzz::fail("round trip of a decoded text changed it");
  return 0;
}
