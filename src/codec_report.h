// The compressor's account of its decisions for one text: which unit it
// coded where, and how the payload was finished. For tests and diagnostics;
// callers that only pack and unpack need codec.h alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "router.h"

namespace codec_detail {

// One coded unit of a stream, as the compressor chose it. Exposed so tests
// can check the compressor's decisions without decoding payload bytes.
struct CodedUnit {
  enum Kind { VOCAB_PREDICTED, VOCAB_OTHER_EXPERT, LITERAL, BACK_REFERENCE };
  Kind kind;
  int dist = 0;    // back-references only
  int length = 1;  // tokens produced by this unit
  bool operator==(const CodedUnit&) const = default;
};

// What the compressor did for one text, for tests and diagnostics.
// What the coded decisions cost, in bits under the models as they stood
// when each was coded, by what they code.
enum BitClass {
  BITS_TAG,            // unit kinds
  BITS_EXPERT,         // experts the router did not predict
  BITS_INDEX,          // vocabulary indexes within an expert
  BITS_CASING,         // casing codes
  BITS_SPACING,        // spacing kinds and spelled spacings
  BITS_LITERAL,        // words spelled byte by byte, with their lengths
  BITS_COPY_DISTANCE,  // back-reference distances
  BITS_COPY_LENGTH,    // back-reference lengths
  BIT_CLASS_COUNT
};

struct CompressReport {
  // The coded units in stream order, copies with the sources the parse chose
  // (a mended payload may take another source of the same tokens).
  std::vector<CodedUnit> units;
  uint64_t initial_state = 1;  // the coder's start state (1 unless re-rolled)
  int payload_attempts = 1;    // payloads coded until a sound one was found
  int payload_repairs = 0;     // copies given another source to mend a payload
  double bits[BIT_CLASS_COUNT] = {};
};

// Start states a faulty payload is re-rolled from before its faults are
// mended locally.
inline constexpr int REROLLS_BEFORE_MENDING = 16;

// Compresses like compress_stream(setup, keys, text, level) and fills
// `report`. With `plain_payload` the payload is coded from start state 1
// without checking that it decodes, exactly as the bare algorithm would;
// otherwise a faulty one is re-rolled from up to `rerolls` start states,
// then mended. (An engine's: brevix::compress_with_report, engine.h.)
std::vector<uint8_t> compress_stream_with_report(const CodecSetup& setup, const VocabKeyIndex& keys,
                                                 std::string_view text, CompressReport& report,
                                                 int level, bool plain_payload, int rerolls);

}  // namespace codec_detail
