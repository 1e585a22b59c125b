/*
 * Turns the command line's operands into a flat list of inputs and screens each name before it is
 * opened. expand_operands swaps a directory for its sorted files when recursion is on and passes
 * other operands through untouched. check_input_kind then looks at one name with lstat and stat,
 * and throws FileError for a kind that is to be skipped. An unreadable directory does not stop the
 * run: it is reported and remembered in Operands::complete, which becomes the exit status.
 */
#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "file_io.h"
#include "report.h"

namespace brevix::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SUFFIX = ".brx";

bool wanted_below_directory(const fs::path& path, const Options& o) {
  const bool compressed = path.string().ends_with(SUFFIX);
  // -b reads texts, as compressing does.
  const bool reads_text = o.operation() == Operation::compress || o.operation() == Operation::bench;
  return reads_text ? !compressed : compressed;
}

// The regular files below `dir`, sorted. Entries that vanish or cannot be
// read while the walk runs are reported and passed over.
bool collect_files(const std::string& dir, const Options& o, std::vector<std::string>& out) {
  bool complete = true;
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  const fs::recursive_directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    // symlink_status: links are not followed, so a link to a directory
    // cannot lead the walk in circles.
    const fs::file_status st = it->symlink_status(kind_ec);
    if (!kind_ec && fs::is_regular_file(st) && wanted_below_directory(it->path(), o))
      found.push_back(it->path().string());
  }
  if (ec) {
    // After a failed open the iterator equals `end` and has no entry to name, so the message falls
    // back to `dir`. Files found before the error are still handed on below.
    report(it == end ? dir : it->path().string(), "cannot read the directory: " + ec.message());
    complete = false;
  }
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
  return complete;
}

// lstat keeps a symbolic link to a directory from being expanded; it stays an ordinary operand for
// check_input_kind to judge.
bool is_directory(const std::string& arg) {
  struct stat st {};
  return ::lstat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writes_to_stdout(const Options& o) { return o.to_stdout || o.output == "-"; }

const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

Operands expand_operands(const Options& o) {
  Operands result;
  for (const std::string& arg : o.files) {
    // collect_files stands left of && so that it still runs after an earlier directory has failed.
    if (o.recursive && arg != "-" && is_directory(arg))
      result.complete = collect_files(arg, o, result.files) && result.complete;
    else
      result.files.push_back(arg);
  }
  return result;
}

void check_input_kind(const std::string& arg, const Options& o) {
  if (arg == "-" || o.force) return;
  struct stat link {};
  if (::lstat(arg.c_str(), &link) != 0) return;  // opening it reports why
  if (S_ISLNK(link.st_mode) && !writes_to_stdout(o))
    throw FileError(arg, "is a symbolic link, skipped (use -f to follow it)");
  struct stat st {};
  // stat follows the link. A dangling link or a directory passes here and is left for the open to
  // refuse.
  if (::stat(arg.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (!S_ISREG(st.st_mode))
    throw FileError(
        arg, std::string("is ") + special_kind(st.st_mode) + ", skipped (use -f to read it)");
  const bool removes = o.remove_input && (o.operation() == Operation::compress ||
                                          o.operation() == Operation::decompress);
  // The count includes this name: 2 gives "1 other hard link", 3 gives "2 other hard links".
  if (removes && st.st_nlink > 1) {
    const auto others = static_cast<uint64_t>(st.st_nlink - 1);
    throw FileError(arg, "has " + group_digits(others) + " other hard link" +
                             (others == 1 ? "" : "s") +
                             ", left unchanged (use -f to remove this name anyway)");
  }
}

}  // namespace brevix::cli
