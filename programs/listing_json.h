// brevix -l --json: what a file holds, as a JSON object with its members
// and frames. The manual (docs.cpp) lists the keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brx.h"

namespace brevix::cli {

// `text` as a JSON string, quoted. Bytes that are not UTF-8 (a file name
// may hold any) become U+FFFD, so the output is always valid JSON.
std::string json_string(std::string_view text);

// One file's object, on one line: `name` as given, `packed_bytes` the
// file's size, `members` as the reader found them.
std::string listing_json(const std::string& name, uint64_t packed_bytes,
                         const std::vector<MemberInfo>& members);

}  // namespace brevix::cli
