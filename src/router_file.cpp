#include "router_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "data_error.h"

// The default router state: 32 by 32, every cell 1 except a handful that make
// the commonest experts predict expert 0 (and 15 predict 16, 31 predict 1).
// The adjacent literals below form one text, in the spaced layout.
const std::string_view EMBEDDED_ROUTER_STATE =
    "[[16, 1, 9, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3], "
    "[4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], "
    "[1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
    "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]]";

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Converts an optional minus sign followed by at least one digit. Leading
// zeros are skipped before counting magnitude digits, so a run of any length
// is handled in one pass and never overflows; values outside int fail the
// same way std::stoi does.
int parse_int32(const std::string& text, std::size_t begin, std::size_t end) {
  bool negative = text[begin] == '-';
  std::size_t p = negative ? begin + 1 : begin;
  while (p < end && text[p] == '0') ++p;
  // 2147483648 has ten digits; anything longer is out of range already.
  if (end - p > 10) throw std::out_of_range("stoi");
  std::int64_t magnitude = 0;
  for (; p < end; ++p) magnitude = magnitude * 10 + (text[p] - '0');
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw std::out_of_range("stoi");
  }
  return static_cast<int>(value);
}

}  // namespace

namespace router_detail {

TransitionMatrix json_to_matrix(const std::string& json) {
  TransitionMatrix result;
  std::vector<int> current_row;
  bool in_inner = false;
  const std::size_t n = json.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = json[i];
    if (c == '[') {
      // A new opening bracket inside a row drops what that row gathered.
      if (in_inner) current_row.clear();
      in_inner = true;
      ++i;
    } else if (c == ']') {
      if (!current_row.empty()) {
        result.push_back(current_row);
        current_row.clear();
        in_inner = false;
      }
      ++i;
    } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit(json[i + 1]))) {
      std::size_t end = c == '-' ? i + 1 : i;
      while (end < n && is_digit(json[end])) ++end;
      current_row.push_back(parse_int32(json, i, end));
      i = end;
    } else {
      ++i;
    }
  }
  return result;
}

std::string matrix_to_json(const TransitionMatrix& m) {
  std::string out = "[";
  char buf[16];
  for (std::size_t r = 0; r < m.size(); ++r) {
    if (r > 0) out += ',';
    out += '[';
    for (std::size_t c = 0; c < m[r].size(); ++c) {
      if (c > 0) out += ',';
      const auto res = std::to_chars(buf, buf + sizeof(buf), m[r][c]);
      out.append(buf, res.ptr);
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace router_detail

namespace {

// Every byte of the file at `path`, or nothing when it cannot be opened or
// read through (a directory, no permission, a read error).
std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string content;
  char buf[1 << 14];
  while (in.read(buf, sizeof buf) || in.gcount() > 0)
    content.append(buf, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return content;
}

// A name for the new file beside `filepath`, so that renaming it over
// `filepath` stays within one file system; unique within this process and
// among processes.
std::filesystem::path temporary_beside(const std::string& filepath) {
  static std::atomic<unsigned> counter{0};
  const std::string name = ".brevix-router-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  return std::filesystem::path(filepath).parent_path() / name;
}

bool write_whole_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return !out.fail();
}

}  // namespace

TransitionMatrix load_router(const std::string& filepath, std::ostream& log) {
  std::optional<std::string> content = read_whole_file(filepath);
  if (!content) {
    log << "[WARN] Router state '" << filepath
        << "' not found on disk. Loading embedded router state from memory.\n";
    content.emplace(EMBEDDED_ROUTER_STATE);
  }
  return router_detail::json_to_matrix(*content);
}

namespace {

// The file a path names once symbolic links are followed, also when the
// last one points at a file that does not exist yet: the router state is
// written through links, never over them.
std::filesystem::path follow_links(std::filesystem::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Writes into an existing file in place (truncating a regular one first).
bool write_in_place(const std::filesystem::path& path, const std::string& content, bool truncate) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (truncate ? O_TRUNC : 0));
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == content.size();
}

}  // namespace

void save_router(const TransitionMatrix& matrix, const std::string& filepath) {
  const auto fail = [&] {
    throw brevix::FileAccessError(brevix::ErrorKind::io,
                                  "Cannot write router state to: " + filepath);
  };
  const std::string content = router_detail::matrix_to_json(matrix);
  const std::filesystem::path target = follow_links(filepath);
  struct stat named {};
  if (::stat(filepath.c_str(), &named) == 0) {
    if (S_ISDIR(named.st_mode)) fail();
    // A device or a FIFO, or a file reached through a link that names no
    // path of it (such as /proc/self/fd/N of an unnamed file), is written
    // in place: renaming a new file over it would replace the node itself,
    // or miss the file.
    struct stat resolved {};
    const bool renameable = S_ISREG(named.st_mode) && ::stat(target.c_str(), &resolved) == 0 &&
                            resolved.st_dev == named.st_dev && resolved.st_ino == named.st_ino;
    if (!renameable) {
      if (S_ISSOCK(named.st_mode) || !write_in_place(filepath, content, S_ISREG(named.st_mode)))
        fail();
      return;
    }
  }
  // A regular file (or none): the text goes to a new file that replaces
  // the old one only once it is complete, so a full disk or a failing
  // device never leaves a truncated router state behind.
  const std::filesystem::path temporary = temporary_beside(target.string());
  const bool written = write_whole_file(temporary, content);
  std::error_code ec;
  if (written) std::filesystem::rename(temporary, target, ec);
  if (!written || ec) {
    std::filesystem::remove(temporary, ec);
    fail();
  }
}
