// Messages on standard error, one per problem: "brevix: FILE: message".
#pragma once

#include <cstdint>
#include <string>

namespace brevix::cli {

// The name messages start with: the name the program was started as.
void set_program_name(std::string name);
const std::string& program_name();

void report(const std::string& file, const std::string& message);
void report(const std::string& message);

// 1234567 -> "1,234,567".
std::string group_digits(uint64_t n);
// Uncompressed over compressed size, three decimals; "-" when undefined.
std::string ratio_text(uint64_t text_bytes, uint64_t packed_bytes);

}  // namespace brevix::cli
