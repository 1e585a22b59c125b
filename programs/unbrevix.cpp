// unbrevix: starts the brevix beside it, which decompresses by default when
// its program name is unbrevix. Wheels cannot hold symbolic links, so this
// small launcher stands in for a second copy of the whole program.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// This executable's folder, from /proc (argv[0] need not hold a path).
std::string own_folder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string self(path, static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  const std::string brevix = own_folder() + "/brevix";
  // argv[0] stays "unbrevix": it is how brevix knows to decompress.
  char name[] = "unbrevix";
  argv[0] = name;
  ::execv(brevix.c_str(), argv);
  std::fprintf(stderr, "unbrevix: cannot run %s: %s\n", brevix.c_str(), std::strerror(errno));
  return 1;
}
