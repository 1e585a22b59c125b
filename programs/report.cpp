/*
 * Writes messages prefixed with a program name kept in one process-wide string, and formats counts
 * and ratios as text. A report() made before set_program_name() starts with the default name.
 */
#include "report.h"

#include <cstdio>
#include <iostream>

namespace brevix::cli {
namespace {
std::string g_program_name = "brevix";
}

void set_program_name(std::string name) { g_program_name = std::move(name); }
const std::string& program_name() { return g_program_name; }

void report(const std::string& file, const std::string& message) {
  std::cerr << g_program_name << ": " << file << ": " << message << '\n';
}

void report(const std::string& message) { std::cerr << g_program_name << ": " << message << '\n'; }

std::string group_digits(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Looks at the digits left: 1234567 gets commas with 6 and 3 to go, and i > 0 keeps 123456
    // from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string ratio_text(uint64_t text_bytes, uint64_t packed_bytes) {
  if (packed_bytes == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f",
                static_cast<double>(text_bytes) / static_cast<double>(packed_bytes));
  return buf;
}

}  // namespace brevix::cli
