// compress_adaptive_moe and decompress_adaptive_moe: the established entry
// points, kept with their signatures for the programs written against them.
// Each is a thin adapter over the codec's own entry points
// (codec_detail::compress_stream and decompress_stream), which the library
// itself calls, through brevix::compress_frame and decompress_frame
// (engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec.h"
#include "engine.h"
#include "router.h"

// The packed stream of `text` with a vocabulary's map and a router state, at
// the default level and without a primer. The empty text is the empty
// stream, whatever the other arguments. For any other text the shape is
// checked first: `expert_count` (the alphabet of the expert model) must be
// 32, `expert_size` 1 to 32768 and the router square, one row per expert;
// anything else is std::invalid_argument. The trailing unnamed flag is part
// of the established signature and is not read.
std::vector<uint8_t> compress_adaptive_moe(const std::string& text,
                                           const std::unordered_map<std::string, int>& vocab_to_idx,
                                           const TransitionMatrix& initial_matrix, int expert_count,
                                           int expert_size, bool);

// The text of a packed stream, with the vocabulary by index and its map;
// `expert_count` and the unread trailing flag as for compress_adaptive_moe.
// A stream names its format (codec.h), so either format reads.
std::string decompress_adaptive_moe(const std::vector<uint8_t>& packed_bytes,
                                    const std::vector<std::string>& vocab,
                                    const std::unordered_map<std::string, int>& vocab_to_idx,
                                    const TransitionMatrix& initial_matrix, int expert_count,
                                    int expert_size, bool);

// The same with an engine's vocabulary, router state and primer: the format-1
// stream of `text` at `level`, and the text of a stream of either format.
std::vector<uint8_t> compress_adaptive_moe(const brevix::Engine& engine, std::string_view text,
                                           int level = codec_detail::DEFAULT_LEVEL);
std::string decompress_adaptive_moe(const brevix::Engine& engine, std::string_view packed,
                                    uint64_t max_size = UINT64_MAX);
