/*
 * Sets the decoder's start state from the payload's length-prefixed, big-endian head.
 */
#include "ans_decoder.h"

ANSDecoder::ANSDecoder(const std::vector<uint8_t>& payload) : payload_data(payload) {
  if (payload_data.empty()) {
    x = 1;
    ptr = 0;
    return;
  }
  const int x_bytes = payload_data[0];
  ptr = 1;
  x = 0;
  for (int i = 0; i < x_bytes; ++i) {
    x <<= 8;
    // Bytes past the end count as zero.
    if (ptr < payload_data.size()) x |= payload_data[ptr++];
  }
}
