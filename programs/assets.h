// The word list and router state the command codes with.
#pragma once

#include <iosfwd>
#include <string>

#include "engine.h"
#include "vocab.h"

namespace brevix::cli {

// The engine of the given word list and router state; an empty path selects
// the embedded one. Unlike the library's loaders, a named file that cannot
// be read is an error rather than a silent fallback: files written with
// the wrong assets would not decode. Loader messages go to `log`. Throws
// FileError naming the file at fault.
EngineRef select_engine(const std::string& vocab_path, const std::string& router_path,
                        std::ostream& log);

// The engine of an engine file (-D), or, when `engine_path` is empty, the
// one of the word list and router state as above.
EngineRef select_engine(const std::string& engine_path, const std::string& vocab_path,
                        const std::string& router_path, std::ostream& log);

// The word list alone, under the same rules.
VocabData select_vocab(const std::string& vocab_path, std::ostream& log);

}  // namespace brevix::cli
