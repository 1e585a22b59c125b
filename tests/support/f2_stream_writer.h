// Format-2 streams written decision by decision with the codec's own token
// coder, for streams no encoder writes: copies from before the text, past
// its declared size, of distance 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "f2_range_encoder.h"
#include "f2_tokens.h"

namespace brevix_test {

class F2StreamWriter {
 public:
  // A stream that declares `text_size` bytes of text and no leading
  // whitespace, with the embedded vocabulary.
  explicit F2StreamWriter(uint64_t text_size);
  ~F2StreamWriter();
  // A token coded as the encoder codes it (after a "no copy" decision where
  // the decoder reads one).
  F2StreamWriter& token(std::string_view word, std::string_view spacing);
  // A copy as the stream states it, whether or not it could be followed.
  F2StreamWriter& copy(uint32_t length, uint32_t distance);
  std::vector<uint8_t> finish();

 private:
  f2::VocabView vocab_;
  uint64_t text_size_;
  uint64_t done_ = 0;
  size_t tokens_ = 0;
  std::vector<uint8_t> bytes_;
  std::string scratch_;
  std::unique_ptr<f2::RangeEncoder> enc_;
  std::unique_ptr<f2::TokenCoder<f2::RangeEncoder>> coder_;
};

}  // namespace brevix_test
