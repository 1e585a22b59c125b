#include "assets.h"

#include <ostream>

#include "asset_loader.h"
#include "engine_file.h"
#include "file_io.h"
#include "report.h"

namespace brevix::cli {

namespace {

// The loaders' own notices count entries before padding; the command says
// what it loaded in the terms -V uses.
std::ostream& discard_stream() {
  static std::ostream discard(nullptr);
  return discard;
}

std::string asset_source(const std::string& path) { return path.empty() ? "embedded" : path; }

// The message for an asset the loader refused, in the command's terms.
FileError file_error(const AssetError& e) {
  if (e.asset() == Asset::router_state && e.kind() == AssetErrorKind::limits)
    return FileError(e.source(), "not a usable router state: a number outside the 32-bit range");
  return FileError(e.source(), e.cause());
}

}  // namespace

VocabData select_vocab(const std::string& vocab_path, std::ostream& log) {
  try {
    VocabData vocab = load_vocab(vocab_path, MissingFile::refuse, discard_stream());
    log << program_name() << ": word list: " << asset_source(vocab_path) << ", "
        << group_digits(vocab.vocab.size()) << " entries in " << vocab.expert_count << " experts\n";
    return vocab;
  } catch (const AssetError& e) {
    throw file_error(e);
  }
}

EngineRef select_engine(const std::string& vocab_path, const std::string& router_path,
                        std::ostream& log) {
  if (vocab_path.empty() && router_path.empty()) return default_engine();
  VocabData vocab = select_vocab(vocab_path, log);
  try {
    TransitionMatrix router = load_router_state(router_path, MissingFile::refuse, discard_stream());
    log << program_name() << ": router state: " << asset_source(router_path) << "\n";
    check_router(router, vocab.expert_count);
    EngineRef engine = make_engine(vocab, std::move(router));
    log << program_name() << ": assets fingerprint " << format_fingerprint(engine->fingerprint)
        << "\n";
    return engine;
  } catch (const AssetError& e) {
    // The checks name the asset at fault; the path is the one given for it.
    const std::string& path = e.asset() == Asset::router_state ? router_path : vocab_path;
    throw file_error(e.path().empty() ? AssetError(e.kind(), e.asset(), path, e.cause()) : e);
  }
}

EngineRef select_engine(const std::string& engine_path, const std::string& vocab_path,
                        const std::string& router_path, std::ostream& log) {
  if (engine_path.empty()) return select_engine(vocab_path, router_path, log);
  try {
    return load_engine_file(engine_path);
  } catch (const AssetError& e) {
    throw FileError(engine_path, e.cause());
  }
}

}  // namespace brevix::cli
