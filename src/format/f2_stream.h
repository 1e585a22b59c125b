// Format 2's stream header. A format-2 stream starts with the byte 0x82
// (0x80 | the format number) and the byte 0x00: read as format 1's
// token-count varint that is a zero-padded, non-minimal varint, which no
// format-1 writer emits, so one reader tells the two apart by their first
// two bytes. Then the text's size and the leading whitespace's length as
// varints, the leading whitespace, and the range coder's payload. A primed
// stream differs only in its first byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace f2 {

inline constexpr uint8_t STREAM_TAG = 0x82;
inline constexpr uint8_t STREAM_MARK = 0x00;
inline constexpr int FORMAT_NUMBER = 2;
// A stream whose models start from a primed engine's (f2_primed.h) is
// tagged 0x83: readers that know only 0x82 refuse it as a newer format
// instead of decoding it from empty models.
inline constexpr uint8_t PRIMED_STREAM_TAG = 0x83;
inline constexpr int PRIMED_TAG_NUMBER = 3;

// Whether `packed` is a stream of format 2 or later: a first byte with the
// top bit set and a second byte 0.
inline bool is_tagged_stream(std::string_view packed) {
  return packed.size() >= 2 && static_cast<uint8_t>(packed[0]) >= 0x80 &&
         static_cast<uint8_t>(packed[1]) == STREAM_MARK;
}
// The format number a tagged stream names.
inline int tagged_format(std::string_view packed) { return static_cast<uint8_t>(packed[0]) & 0x7F; }

}  // namespace f2
