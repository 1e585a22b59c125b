// The unsigned LEB128 varints of the packed stream's header (token count,
// leading-whitespace length): seven bits a byte, least significant group
// first, the top bit set on every byte but the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

std::vector<uint8_t> encode_varint(uint64_t val);
// Reads one varint at `ptr` and moves `ptr` past it. Reading stops at the
// end of `data` (a truncated varint gives the groups read so far, none at
// the end gives 0); groups beyond the 64th bit are dropped.
uint64_t decode_varint(const std::vector<uint8_t>& data, size_t& ptr);
uint64_t decode_varint(std::string_view data, size_t& ptr);
