// A primed engine (one trained on samples, whose streams start from its
// primer's state and may copy the primer's tokens) on arbitrary input.
//
// The first byte chooses, by its value mod 4: 0, the rest is a packed
// stream to decode with the primed engine, which must return some text or
// throw, never read outside the primer, the text or the payload (a decoded
// text must then survive a round trip); 2, the same for the body of a
// primed format-2 stream (the rest after the tag 83 00); 1 and 3, the rest
// is a text to compress in format 1 or 2 at the level the byte gives and
// decompress, which must give the text back.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "ans.h"
#include "engine.h"
#include "engine_training.h"
#include "f2_stream.h"
#include "fuzz_common.h"

namespace {

// As in fuzz_decompress: a small declared token count keeps any output, and
// the memory a run needs, bounded.
constexpr int32_t MAX_DECLARED_TOKENS = 2000;
constexpr uint64_t MAX_DECLARED_TEXT = 1u << 20;  // format 2
constexpr size_t MAX_RECHECK_BYTES = 64 * 1024;

// Samples with words outside the English list and repeated lines, so that
// streams copy from the primer and code learned words.
const brevix::EngineRef& primed_engine() {
  static const brevix::EngineRef engine = [] {
    std::vector<std::string> samples;
    for (int i = 0; i < 200; ++i)
      samples.push_back(
          "2026-12-" + std::to_string(10 + i % 9) + " kestrel-" + std::to_string(i % 7) +
          " handled GET /api/v2/orders status=" + (i % 5 ? "200" : "503") +
          " latency_ms=" + std::to_string(i * 37 % 900) + "\nзапрос обработан узлом kestrel\n");
    brevix::EngineTrainingOptions options;
    options.primer_size = 8u << 10;
    return brevix::train_engine({samples.begin(), samples.end()}, options);
  }();
  return engine;
}

void check_decoding(std::string_view packed, int format) {
  const brevix::Engine& engine = *primed_engine();
  std::string text;
  try {
    text = decompress_adaptive_moe(engine, packed);
  } catch (const std::invalid_argument&) {
    return;
  } catch (const std::length_error&) {
    return;
  } catch (const std::exception& e) {
    if (brevix_fuzz::strict_mode()) brevix_fuzz::fail_with("decompress threw", e);
    return;
  }
  if (text.size() > MAX_RECHECK_BYTES) return;
  std::string again;
  try {
    const std::vector<uint8_t> repacked = brevix::compress_frame(engine, text, {format, 8});
    again = decompress_adaptive_moe(
        engine, std::string_view(reinterpret_cast<const char*>(repacked.data()), repacked.size()));
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("round trip of a decoded text threw", e);
  }
  if (again != text) brevix_fuzz::fail("round trip of a decoded text changed it");
}

void check_round_trip(std::string_view text, brevix::Coding coding) {
  const brevix::Engine& engine = *primed_engine();
  std::string again;
  try {
    const std::vector<uint8_t> packed = brevix::compress_frame(engine, text, coding);
    again = decompress_adaptive_moe(
        engine, std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("primed round trip threw", e);
  }
  if (again != text) brevix_fuzz::fail("primed round trip changed the text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::silence_cerr();
  primed_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const int format = data[0] % 4 < 2 ? brevix::FORMAT_1 : brevix::FORMAT_2;
  if (data[0] % 2 == 1) {
    const int span = brevix::MAX_LEVEL - brevix::MIN_LEVEL + 1;
    check_round_trip(rest, {format, brevix::MIN_LEVEL + (data[0] / 4) % span});
  } else if (format == brevix::FORMAT_1) {
    const std::vector<uint8_t> header(rest.begin(), rest.end());
    size_t ptr = 0;
    if (static_cast<int32_t>(decode_varint(header, ptr)) > MAX_DECLARED_TOKENS) return -1;
    check_decoding(rest, format);
  } else {
    std::string stream = {static_cast<char>(f2::PRIMED_STREAM_TAG),
                          static_cast<char>(f2::STREAM_MARK)};
    stream.append(rest);
    size_t ptr = 2;
    if (decode_varint(stream, ptr) > MAX_DECLARED_TEXT) return -1;
    check_decoding(stream, format);
  }
  return 0;
}
