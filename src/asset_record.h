// The compact form of an engine's asset bytes. A trained engine's word list
// is mostly the embedded English list again, and the rest is text; the
// plain form spells every entry out with a four-byte length, so an engine
// file was larger than the data it serves. The compact form names runs of
// the embedded vocabulary instead of repeating them, codes the other
// entries as text with the embedded engine, and writes the router's cells
// as varints. docs/format.md ("Asset records") describes both forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine.h"

namespace brevix {

// Which form asset bytes are in. Compact records start with a magic number
// whose little-endian value is far above any entry count a plain record
// can start with, so the first four bytes tell the forms apart.
enum class AssetForm { plain = 1, compact = 2 };

inline constexpr unsigned char COMPACT_ASSET_MAGIC[4] = {0xB7, 'B', 'R', 'A'};
// The largest literal text a compact record may declare: what a plain
// record may hold in all.
inline constexpr uint32_t MAX_LITERAL_TEXT = 64u << 20;

AssetForm asset_form(std::string_view bytes);

// The plain form: entry count, each entry as its length and bytes, the
// router's shape and cells, then the primer stream if there is one.
std::string plain_asset_bytes(const Engine& engine);
EngineRef engine_from_plain_asset_bytes(std::string_view bytes);

// True when the compact form can hold the engine: its literal entries are
// coded as lines, so none may hold a line feed, and their text must stay
// within MAX_LITERAL_TEXT.
bool compact_form_holds(const Engine& engine);
// The compact form; the engine must be one compact_form_holds accepts.
std::string compact_asset_bytes(const Engine& engine);
EngineRef engine_from_compact_asset_bytes(std::string_view bytes);

}  // namespace brevix
