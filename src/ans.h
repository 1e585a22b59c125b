// The whole entropy coder in one include, for tests, benchmarks and fuzzers
// that drive both directions: the format's models and number format
// (format/ans_common.h), the encoder (encode/ans_encoder.h), the decoder
// (decode/ans_decoder.h) and the header's varints (format/varint.h). The
// codec's own sources include only the part their direction may use.
#pragma once

#include "ans_common.h"
#include "ans_decoder.h"
#include "ans_encoder.h"
#include "varint.h"
