/*
 * Encodes and decodes 64-bit numbers as seven-bit groups; the vector decoder wraps its bytes in a
 * view and shares the other's loop.
 */
#include "varint.h"

std::vector<uint8_t> encode_varint(uint64_t val) {
  std::vector<uint8_t> out;
  // 300 becomes 0xAC 0x02: its low seven bits are 44, sent with the top bit set, and 300 >> 7
  // leaves 2.
  while (val >= 128) {
    out.push_back(static_cast<uint8_t>((val & 0x7F) | 0x80));
    val >>= 7;
  }
  out.push_back(static_cast<uint8_t>(val));
  return out;
}

uint64_t decode_varint(std::string_view data, size_t& ptr) {
  if (ptr >= data.size()) return 0;
  uint64_t value = 0;
  int shift = 0;
  while (true) {
    const auto byte = static_cast<uint8_t>(data[ptr++]);
    // Groups beyond the 64th bit of a malformed varint are dropped.
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
    shift += 7;
    if (ptr >= data.size()) break;
  }
  return value;
}

uint64_t decode_varint(const std::vector<uint8_t>& data, size_t& ptr) {
  return decode_varint(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                       ptr);
}
