// Engine files: an engine (word list, router state and primer) in one
// self-checking file, so that an engine trained once can be used anywhere.
// docs/format.md describes the layout.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "asset_loader.h"
#include "engine.h"

namespace brevix {

// The newest version a reader reads: 1 holds plain assets, 2 compact ones.
inline constexpr uint8_t ENGINE_FILE_VERSION = 2;
// The largest engine file a reader takes.
inline constexpr uint64_t MAX_ENGINE_FILE_SIZE = 256u << 20;

// The file's bytes for an engine.
std::string engine_file_bytes(const Engine& engine);

// The engine of a file's bytes; `name` names the file in messages. A
// damaged, truncated, foreign or newer engine file is an AssetError about
// Asset::engine_file, whose message says what and names the file.
EngineRef engine_from_file_bytes(std::string_view bytes, const std::string& name);

// The engine of the engine file at `path`, read whole (up to the size
// limit); a file that cannot be read is an AssetError too.
EngineRef load_engine_file(const std::string& path);

// True when `bytes` start like an engine file.
bool looks_like_engine_file(std::string_view bytes);

}  // namespace brevix
