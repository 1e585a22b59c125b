// Reads arbitrary bytes as .brx data with the embedded engine, fed in two
// pieces split where the input's first byte says, so the reader's
// incremental parsing is exercised at every boundary.
//
// Any byte string must either decode or raise FormatError (damage,
// truncation, foreign data) or std::length_error; nothing may be read or
// allocated beyond what the records' checked sizes allow. Whatever decodes
// must come out the same when the whole input is read in one piece.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brx.h"
#include "fuzz_common.h"

namespace {

std::string read_in_two(std::string_view data, size_t split) {
  brevix::Reader reader(brevix::default_engine(), brevix::ReadOptions{2, true});
  std::string out;
  reader.feed(data.substr(0, split));
  while (reader.step(out)) {
  }
  reader.feed(data.substr(split));
  while (reader.step(out)) {
  }
  reader.finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix::default_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = data[0] % (input.size() + 1);
  std::string pieces;
  try {
    pieces = read_in_two(input, split);
  } catch (const brevix::FormatError&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("reading .brx data threw", e);
  }
  std::string whole;
  try {
    whole = brevix::decompress_container(input, brevix::default_engine(), 1);
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("data that decoded in pieces failed in one", e);
  }
  if (whole != pieces) brevix_fuzz::fail("reading in pieces changed the text");
  return 0;
}
