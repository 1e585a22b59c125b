// Format 2's two directions, on a view of the vocabulary: the compressor
// (in the encoder's library) and the decompressor (in the decoder's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "f2_primed.h"
#include "f2_tokens.h"

namespace f2 {

// The most text one stream holds: token places are 32-bit.
inline constexpr uint64_t MAX_TEXT = (uint64_t{1} << 31) - 1;

// The stream of `text`; the empty text is the empty stream. `level` (1 to
// 9) sets how many earlier places the search for repeats follows. With
// `primed` (a primed engine's start, f2_primed.h) the stream starts from
// it and is tagged so.
std::vector<uint8_t> compress(const VocabView& vocab, std::string_view text, int level,
                              const PrimedStart* primed = nullptr);

// The text of a format-2 stream. A stream that declares more than
// `max_size` bytes of text is refused before any is decoded (the codec's
// SizeLimitExceeded); a damaged one with brevix::StreamError, after work
// in proportion to the text it declares. A primed stream needs `primed`,
// the start of the engine that wrote it (a wrong_engine error without).
std::string decompress(const VocabView& vocab, std::string_view packed, uint64_t max_size,
                       const PrimedStart* primed = nullptr);

}  // namespace f2
