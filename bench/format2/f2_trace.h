// A packed stream of today's format read back as the units the encoder
// chose (vocabulary words, spelled words, copies) and the tokens they
// produce, so that other codings of the very same choices can be priced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "f2_models.h"

namespace f2 {

struct TokenRef {
  uint32_t start;  // in Trace::text
  uint32_t word_len;
  uint32_t spacing_len;
};

struct F1Unit {
  enum Kind : uint8_t { PREDICTED, OTHER_EXPERT, LITERAL, COPY } kind;
  int8_t casing = -1;  // -1: no casing code coded
  int16_t expert = 0;
  int32_t local = 0;
  uint32_t token = 0;   // first token it produces
  uint32_t length = 1;  // tokens it produces
  int32_t dist = 0;     // copies only
};

struct Trace {
  std::string text;  // the decoded text
  uint32_t leading_len = 0;
  std::vector<TokenRef> tokens;
  std::vector<F1Unit> units;
  size_t packed_size = 0;   // bytes of the real stream
  size_t header_size = 0;   // its varints and leading whitespace
  double payload_bits = 0;  // ideal code length of the payload's decisions

  std::string_view word(size_t t) const {
    return std::string_view(text).substr(tokens[t].start, tokens[t].word_len);
  }
  std::string_view spacing(size_t t) const {
    return std::string_view(text).substr(tokens[t].start + tokens[t].word_len,
                                         tokens[t].spacing_len);
  }
};

// Decodes `packed` (written with `engine`, which must have no primer).
Trace read_trace(const brevix::Engine& engine, const std::vector<uint8_t>& packed);

// Today's coding of the trace's units (variant A) and the same units with
// the copies coded by repeat slots, length first and distance slots by
// length (variant B). Both return the payload's ideal code length in bits.
Cost price_format1(const brevix::Engine& engine, const Trace& trace);
Cost price_format1_better_copies(const brevix::Engine& engine, const Trace& trace);

}  // namespace f2
