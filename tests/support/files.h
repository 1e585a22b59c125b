// Whole-file reads and writes, and capturing a standard stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace brevix_test {

// Every byte of the file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
// Creates or replaces the file with exactly these bytes; throws on failure.
void write_file(const std::filesystem::path& path, std::string_view content);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Redirects a standard stream into a string for the lifetime of the object.
class Capture {
 public:
  explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buf_.rdbuf())) {}
  ~Capture() { stream_.rdbuf(old_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const { return buf_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream buf_;
  std::streambuf* old_;
};

}  // namespace brevix_test
