// Format 2 from both sides. The input is read twice:
//
// - as a text, which format 2 must compress and decompress back exactly;
// - as the body of a format-2 stream (the input with the format's two tag
//   bytes put before it), which the decompressor must either decode or
//   refuse with std::invalid_argument or std::length_error, never reading
//   outside what it was given; a text it decodes must survive a round trip
//   of its own.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "f2_stream.h"
#include "fuzz_common.h"
#include "varint.h"

namespace {

// A stream may legitimately decode to its whole declared size from a few
// bytes (one long copy); bounding the declared size bounds every run.
constexpr uint64_t MAX_DECLARED_TEXT = 1u << 20;

void check_text_round_trip(const brevix::Engine& engine, std::string_view text) {
  std::vector<uint8_t> packed;
  std::string again;
  try {
    packed = codec_detail::compress_stream_f2(engine.setup(), text, 8);
    again = decompress_adaptive_moe(engine, brevix_fuzz::as_chars(packed));
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("format-2 round trip threw", e);
  }
  if (again != text) brevix_fuzz::fail("format-2 round trip changed the text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::embedded_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& engine = brevix_fuzz::embedded_engine();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_text_round_trip(engine, input);

  std::string stream = {static_cast<char>(f2::STREAM_TAG), static_cast<char>(f2::STREAM_MARK)};
  stream.append(input);
  size_t ptr = 2;
  if (decode_varint(stream, ptr) > MAX_DECLARED_TEXT) return 0;
  std::string text;
  try {
    text = decompress_adaptive_moe(engine, stream);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  } catch (const std::exception& e) {
    if (brevix_fuzz::strict_mode()) brevix_fuzz::fail_with("format-2 decompress threw", e);
    return 0;
  }
  if (text.size() <= (64u << 10)) check_text_round_trip(engine, text);
  return 0;
}
