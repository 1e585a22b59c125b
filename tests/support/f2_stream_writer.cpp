/*
 * Writes a format-2 stream one decision at a time: the constructor lays down the head, token() and
 * copy() feed the range encoder, and finish() must come last to flush it.
 */
#include "f2_stream_writer.h"

#include <stdexcept>

#include "codec.h"
#include "engines.h"
#include "f2_stream.h"
#include "varint.h"

namespace brevix_test {

F2StreamWriter::F2StreamWriter(uint64_t text_size)
    : vocab_(codec_detail::f2_vocab(embedded_engine().vocab)), text_size_(text_size) {
  bytes_ = {f2::STREAM_TAG, f2::STREAM_MARK};
  for (uint8_t b : encode_varint(text_size)) bytes_.push_back(b);
  bytes_.push_back(0);  // no leading whitespace
  // The head bytes are plain, so they must be in place before range-coded output follows them.
  enc_ = std::make_unique<f2::RangeEncoder>(bytes_);
  coder_ = std::make_unique<f2::TokenCoder<f2::RangeEncoder>>(vocab_, text_size);
}

F2StreamWriter::~F2StreamWriter() = default;

F2StreamWriter& F2StreamWriter::token(std::string_view word, std::string_view spacing) {
  // The first token has nothing to copy from, and a tail shorter than MIN_COPY cannot hold a copy,
  // so neither gets a flag.
  if (tokens_ > 0 && text_size_ - done_ >= f2::MIN_COPY) coder_->code_copy_flag(*enc_, 0);
  coder_->code_token(*enc_, word, spacing, scratch_, UINT64_MAX);
  done_ += word.size() + spacing.size();
  ++tokens_;
  return *this;
}

F2StreamWriter& F2StreamWriter::copy(uint32_t length, uint32_t distance) {
  coder_->code_copy_flag(*enc_, 1);
  try {
    coder_->code_copy(*enc_, length, distance);
  } catch (const std::invalid_argument&) {
    // The shared code refuses a distance it has just written: the point.
  }
  return *this;
}

std::vector<uint8_t> F2StreamWriter::finish() {
  enc_->finish();
  return bytes_;
}

}  // namespace brevix_test
