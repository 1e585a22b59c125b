#include "assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>
#include <string_view>

#include "engine_file.h"
#include "file_io.h"
#include "report.h"
#include "router_file.h"

namespace brevix::cli {

void require_readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(path, errno_text());
  struct stat st {};
  const bool is_dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (is_dir) throw FileError(path, "is a directory");
}

namespace {

// The loaders' own notices speak of files "not found" even when the
// embedded asset was asked for, and count entries before padding; the
// command says what it loaded in the terms -V uses.
std::ostream& discard_stream() {
  static std::ostream discard(nullptr);
  return discard;
}

std::string asset_source(const std::string& path) { return path.empty() ? "embedded" : path; }

}  // namespace

VocabData select_vocab(const std::string& vocab_path, std::ostream& log) {
  if (!vocab_path.empty()) require_readable(vocab_path);
  try {
    VocabData vocab = load_and_partition_wordlist(vocab_path, discard_stream());
    log << program_name() << ": word list: " << asset_source(vocab_path) << ", "
        << group_digits(vocab.vocab.size()) << " entries in " << vocab.expert_count
        << " experts\n";
    return vocab;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(vocab_path.empty() ? "embedded word list" : vocab_path,
                    std::string("not a usable word list: ") + e.what());
  }
}

EngineRef select_engine(const std::string& vocab_path, const std::string& router_path,
                        std::ostream& log) {
  if (vocab_path.empty() && router_path.empty()) return default_engine();
  VocabData vocab = select_vocab(vocab_path, log);
  if (!router_path.empty()) require_readable(router_path);
  const std::string router_name = router_path.empty() ? "embedded router state" : router_path;
  TransitionMatrix router;
  try {
    router = load_router(router_path, vocab.expert_count, discard_stream());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(router_name, std::string("not a usable router state: ") + e.what());
  }
  log << program_name() << ": router state: " << asset_source(router_path) << "\n";
  try {
    EngineRef engine = make_engine(std::move(vocab), std::move(router));
    log << program_name() << ": assets fingerprint " << format_fingerprint(engine->fingerprint)
        << "\n";
    return engine;
  } catch (const std::invalid_argument& e) {
    // make_engine checks the word list's size and the router's shape
    // against it; blame the file the message is about.
    const bool about_router = std::string_view(e.what()).starts_with("router");
    throw FileError(about_router         ? router_name
                    : vocab_path.empty() ? "embedded word list"
                                         : vocab_path,
                    e.what());
  }
}

EngineRef select_engine(const std::string& engine_path, const std::string& vocab_path,
                        const std::string& router_path, std::ostream& log) {
  if (engine_path.empty()) return select_engine(vocab_path, router_path, log);
  const Input in = Input::open_file(engine_path);
  std::string bytes;
  std::string chunk(READ_CHUNK, '\0');
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) break;
    bytes.append(chunk.data(), n);
    if (bytes.size() > MAX_ENGINE_FILE_SIZE) break;  // refused as too large below
  }
  try {
    return engine_from_file_bytes(bytes, engine_path);
  } catch (const EngineFileError& e) {
    throw FileError(engine_path, e.cause());
  }
}

}  // namespace brevix::cli
