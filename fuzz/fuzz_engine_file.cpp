// Reads arbitrary bytes as an engine file (the checks, then the assets and
// the primer stream they carry).
//
// Any byte string must load or be refused with an AssetError, or with the
// std::invalid_argument / std::length_error of a primer stream that does not
// decode; refusing takes work bounded by the file. An engine that loads
// must code a short text and give it back.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adaptive_moe.h"
#include "asset_loader.h"
#include "engine_file.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::silence_cerr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  brevix::EngineRef engine;
  try {
    engine = brevix::engine_from_file_bytes(bytes, "fuzz.brxe");
  } catch (const brevix::AssetError&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("loading an engine file threw", e);
  }
  const std::string text = "A short text: 12 words, Capitalised and not, twice. twice.\n";
  try {
    const std::vector<uint8_t> packed = compress_adaptive_moe(*engine, text);
    if (decompress_adaptive_moe(*engine, brevix_fuzz::as_chars(packed)) != text)
      brevix_fuzz::fail("a loaded engine changed the text");
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("coding with a loaded engine threw", e);
  }
  return 0;
}
