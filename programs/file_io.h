// Files as the command line handles them: inputs read in chunks through
// POSIX calls, and outputs that appear under their final name only once
// they are complete, with the input's mode and times.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevix::cli {

// How much input is read and handed on at a time.
inline constexpr size_t READ_CHUNK = size_t{1} << 20;

// A problem with one file, phrased for the user as "brevix: FILE: message".
class FileError : public std::runtime_error {
 public:
  FileError(std::string file, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// The text of errno, for messages.
std::string errno_text();

// Reads up to `size` bytes; 0 at the end of the input. A signal that
// interrupts the read throws Interrupted; other failures throw FileError
// naming `name`.
size_t read_some(int fd, char* data, size_t size, const std::string& name);
void write_all(int fd, std::string_view bytes, const std::string& name);

bool is_terminal(int fd);

// The mode that new files get: 0666 less the process's umask.
mode_t default_file_mode();

// An open input: a named file or standard input.
class Input {
 public:
  static Input standard_input();
  // Opens `path` for reading; refuses directories.
  static Input open_file(const std::string& path);
  ~Input();
  Input(Input&& other) noexcept;
  Input& operator=(Input&&) = delete;
  Input(const Input&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool is_standard_input() const { return standard_; }
  bool is_regular_file() const { return S_ISREG(status_.st_mode); }
  // Bytes in the input when known beforehand (a regular file), else 0.
  uint64_t known_size() const { return is_regular_file() ? uint64_t(status_.st_size) : 0; }
  const struct stat& status() const { return status_; }

 private:
  Input(int fd, std::string name, bool standard);
  int fd_;
  std::string name_;
  bool standard_;
  struct stat status_ {};
};

// Where output goes: standard output, or a file that is written under a
// temporary name in its folder and renamed into place by commit(). Until
// then (on an error, an exception or a signal) the temporary file is
// removed and the target is left as it was.
class Output {
 public:
  static Output standard_output();
  // An existing target that is not a regular file (such as /dev/null) is
  // written in place instead: it cannot be replaced by a rename. Without
  // `replace`, commit() refuses a target that has appeared meanwhile (as
  // another run may create it) instead of replacing it.
  static Output file(const std::filesystem::path& target, bool replace = true);
  ~Output();
  Output(Output&& other) noexcept;
  Output& operator=(Output&&) = delete;
  Output(const Output&) = delete;

  void write(std::string_view bytes);
  uint64_t bytes_written() const { return bytes_written_; }
  const std::string& name() const { return name_; }
  // The file holding what was written so far, for reading it back (for an
  // unnamed temporary file, its /proc/self/fd name); empty for standard
  // output and targets written in place.
  const std::filesystem::path& temporary_path() const { return temp_path_; }

  // Gives the file the owner, mode and times of `source` (a new file's
  // default mode when null), closes it and renames it over the target.
  // There is no fsync: like gzip and zstd, durability against a power cut
  // is left to the file system.
  void commit(const struct stat* source);

 private:
  Output(int fd, std::string name);
  void discard() noexcept;
  void publish();

  int fd_;
  std::string name_;
  std::filesystem::path target_;
  std::filesystem::path temp_path_;
  bool unnamed_ = false;  // an O_TMPFILE file: nothing to remove on failure
  bool replace_ = true;
  bool committed_ = false;
  uint64_t bytes_written_ = 0;
};

}  // namespace brevix::cli
