// Little-endian fixed-width fields, as the .brx and engine file formats
// write their numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevix {

// Appends the low `bytes` bytes of `v`, least significant first.
inline void put_le(std::string& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// The `bytes`-byte number at `at` (which the caller has checked is in `in`).
inline uint64_t get_le(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(k)]);
  return v;
}

}  // namespace brevix
