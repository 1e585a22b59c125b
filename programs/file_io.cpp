#include "file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "signals.h"

namespace brevix::cli {
namespace fs = std::filesystem;

std::string errno_text() { return std::strerror(errno); }

size_t read_some(int fd, char* data, size_t size, const std::string& name) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) {
      throw_if_interrupted();
      continue;
    }
    throw FileError(name, "cannot read: " + errno_text());
  }
}

void write_all(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        throw_if_interrupted();
        continue;
      }
      throw FileError(name, "cannot write: " + errno_text());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

mode_t default_file_mode() {
  // umask can only be read by setting it; this runs once, before any thread.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

Input::Input(int fd, std::string name, bool standard)
    : fd_(fd), name_(std::move(name)), standard_(standard) {}

Input::Input(Input&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      standard_(other.standard_),
      status_(other.status_) {}

Input::~Input() {
  if (fd_ >= 0 && !standard_) ::close(fd_);
}

Input Input::standard_input() {
  Input in(STDIN_FILENO, "stdin", true);
  if (::fstat(STDIN_FILENO, &in.status_) != 0) throw FileError("stdin", errno_text());
  return in;
}

Input Input::open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(path, errno_text());
  Input in(fd, path, false);
  if (::fstat(fd, &in.status_) != 0) throw FileError(path, errno_text());
  if (S_ISDIR(in.status_.st_mode)) throw FileError(path, "is a directory");
  return in;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

Output::Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Output::Output(Output&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      unnamed_(other.unnamed_),
      replace_(other.replace_),
      committed_(std::exchange(other.committed_, true)),
      bytes_written_(other.bytes_written_) {}

Output::~Output() { discard(); }

Output Output::standard_output() {
  Output out(STDOUT_FILENO, "stdout");
  out.committed_ = true;  // nothing to put in place
  return out;
}

namespace {

// An unnamed file in `folder` (O_TMPFILE), given a name only once it is
// complete: a run killed by SIGKILL or by the file size limit leaves
// nothing behind. -1 where the file system does not offer it.
int open_unnamed_file(const fs::path& folder) {
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Output Output::file(const fs::path& target, bool replace) {
  const std::string name = target.string();
  struct stat existing {};
  if (::stat(name.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) throw FileError(name, "is a directory");
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // waiting for one; the flag is dropped again for the writing.
    const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      throw FileError(name, errno == ENXIO ? "is a FIFO that nothing reads" : errno_text());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Output out(fd, name);
    out.target_ = target;
    return out;
  }
  // The temporary file lies in the target's folder, so that giving it the
  // target's name stays within one file system and cannot be seen half-done.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int fd = open_unnamed_file(folder); fd >= 0) {
    Output out(fd, name);
    out.target_ = target;
    out.temp_path_ = proc_fd_path(fd);
    out.unnamed_ = true;
    out.replace_ = replace;
    return out;
  }
  // A hidden name where unnamed files are not offered.
  std::string hidden_name = ".";
  hidden_name += target.filename().string();
  hidden_name += ".XXXXXX";
  std::string pattern = (folder / hidden_name).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    throw FileError(name,
                    "cannot create a temporary file in " + folder.string() + ": " + errno_text());
  Output out(fd, name);
  out.target_ = target;
  out.temp_path_ = pattern;
  out.replace_ = replace;
  set_emergency_cleanup(pattern.c_str());
  return out;
}

void Output::write(std::string_view bytes) {
  write_all(fd_, bytes, name_);
  bytes_written_ += bytes.size();
}

void Output::commit(const struct stat* source) {
  if (committed_) return;
  if (temp_path_.empty()) {  // written in place
    const int fd = std::exchange(fd_, -1);
    committed_ = true;
    if (::close(fd) != 0) throw FileError(name_, "cannot write: " + errno_text());
    return;
  }
  mode_t mode = default_file_mode();
  if (source != nullptr) {
    mode = source->st_mode & 07777;
    // As gzip does: keep the owner when allowed; a file that cannot keep
    // its group or owner must not keep set-id bits meant for them.
    if (::fchown(fd_, source->st_uid, source->st_gid) != 0) mode &= ~mode_t(S_ISUID | S_ISGID);
  }
  if (::fchmod(fd_, mode) != 0) throw FileError(name_, "cannot set the mode: " + errno_text());
  if (source != nullptr) {
    const struct timespec times[2] = {source->st_atim, source->st_mtim};
    if (::futimens(fd_, times) != 0)
      throw FileError(name_, "cannot set the modification time: " + errno_text());
  }
  publish();
  committed_ = true;
  temp_path_.clear();
  set_emergency_cleanup(nullptr);
}

// Gives the finished file the target's name. Without replace_, a target
// that exists by now (another run, between this run's check and here) is
// never replaced: the file is linked under the name, which fails if the
// name is taken, as gzip's second run fails.
void Output::publish() {
  const auto already_exists = [&] {
    return FileError(name_, "already exists; use -f to overwrite it");
  };
  if (unnamed_) {
    // linkat through /proc gives an O_TMPFILE file a name; it fails if the
    // name is taken, so replacing goes through a hidden name and rename.
    const std::string from = proc_fd_path(fd_);
    fs::path name_to_link = target_;
    if (replace_) {
      std::string hidden = ".";
      hidden += target_.filename().string();
      hidden += '.';
      hidden += std::to_string(::getpid());
      hidden += ".tmp";
      name_to_link = target_.parent_path() / hidden;
    }
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name_to_link.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST && !replace_) throw already_exists();
      throw FileError(name_, "cannot link the finished file into place: " + errno_text());
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
      const std::string reason = errno_text();
      ::unlink(name_to_link.c_str());
      throw FileError(name_, "cannot write: " + reason);
    }
    if (replace_ && ::rename(name_to_link.c_str(), target_.c_str()) != 0) {
      const std::string reason = errno_text();
      ::unlink(name_to_link.c_str());
      throw FileError(name_, "cannot rename the finished file into place: " + reason);
    }
    return;
  }
  if (::close(std::exchange(fd_, -1)) != 0) throw FileError(name_, "cannot write: " + errno_text());
  if (replace_) {
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0)
      throw FileError(name_, "cannot rename the finished file into place: " + errno_text());
    return;
  }
  if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0)
    return;
  if (errno == EEXIST) throw already_exists();
  if (errno != EINVAL && errno != ENOSYS)
    throw FileError(name_, "cannot rename the finished file into place: " + errno_text());
  // A file system without RENAME_NOREPLACE: link, which fails on a taken
  // name, then drop the temporary name.
  if (::link(temp_path_.c_str(), target_.c_str()) != 0) {
    if (errno == EEXIST) throw already_exists();
    throw FileError(name_, "cannot link the finished file into place: " + errno_text());
  }
  ::unlink(temp_path_.c_str());
}

void Output::discard() noexcept {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !temp_path_.empty() && !unnamed_) {
    ::unlink(temp_path_.c_str());
    set_emergency_cleanup(nullptr);
  }
}

}  // namespace brevix::cli
