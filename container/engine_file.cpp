#include "engine_file.h"

#include <xxhash.h>

#include <cstring>

#include "asset_record.h"
#include "little_endian.h"

namespace brevix {
namespace {

// 0xB7 cannot begin UTF-8 text, and "BRE" tells it from a .brx member.
constexpr unsigned char MAGIC[4] = {0xB7, 'B', 'R', 'E'};
// magic, version, flags, two reserved bytes, fingerprint, asset byte count
constexpr size_t HEADER_SIZE = 4 + 1 + 1 + 2 + 8 + 8;
constexpr size_t CHECK_SIZE = 8;

[[noreturn]] void fail(const std::string& name, const std::string& what,
                       AssetErrorKind kind = AssetErrorKind::malformed) {
  throw AssetError(kind, Asset::engine_file, name, what);
}

// Version 1 holds plain assets, version 2 compact ones.
uint8_t version_for(AssetForm form) { return form == AssetForm::compact ? 2 : 1; }

}  // namespace

bool looks_like_engine_file(std::string_view bytes) {
  return bytes.size() >= sizeof MAGIC && std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) == 0;
}

// The header, the assets in the form .brx files embed them (primer
// included), then XXH64 of everything before it. The version names the
// form of the assets, so a file of plain assets stays readable by every
// brevix, and one of compact assets tells an older brevix to upgrade.
std::string engine_file_bytes(const Engine& engine) {
  const std::string assets = asset_bytes(engine);
  std::string out(reinterpret_cast<const char*>(MAGIC), sizeof MAGIC);
  out.push_back(static_cast<char>(version_for(asset_form(assets))));
  out.push_back(0);  // flags
  put_le(out, 0, 2);
  put_le(out, engine.fingerprint, 8);
  put_le(out, assets.size(), 8);
  out += assets;
  put_le(out, XXH64(out.data(), out.size(), 0), 8);
  return out;
}

EngineRef engine_from_file_bytes(std::string_view bytes, const std::string& name) {
  if (!looks_like_engine_file(bytes)) fail(name, "not a brevix engine file");
  if (bytes.size() < HEADER_SIZE + CHECK_SIZE) fail(name, "truncated");
  const auto version = static_cast<uint8_t>(bytes[4]);
  if (version > ENGINE_FILE_VERSION)
    fail(name,
         "uses format version " + std::to_string(version) +
             ", but this brevix reads only versions 1 to " + std::to_string(ENGINE_FILE_VERSION) +
             ": upgrade brevix to read it",
         AssetErrorKind::limits);
  if (version == 0) fail(name, "damaged header: version 0");
  if (bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0) fail(name, "damaged header: unknown flags");
  if (bytes.size() > MAX_ENGINE_FILE_SIZE)
    fail(name, "larger than the limit of " + std::to_string(MAX_ENGINE_FILE_SIZE) + " bytes",
         AssetErrorKind::limits);
  const uint64_t fingerprint = get_le(bytes, 8, 8);
  const uint64_t asset_size = get_le(bytes, 16, 8);
  if (asset_size != bytes.size() - HEADER_SIZE - CHECK_SIZE)
    fail(name, asset_size > bytes.size() - HEADER_SIZE - CHECK_SIZE ? "truncated"
                                                                    : "damaged: trailing bytes");
  const size_t body = bytes.size() - CHECK_SIZE;
  if (XXH64(bytes.data(), body, 0) != get_le(bytes, body, 8))
    fail(name, "damaged: checksum mismatch");
  const std::string_view assets = bytes.substr(HEADER_SIZE, asset_size);
  if (version_for(asset_form(assets)) != version)
    fail(name,
         "damaged: its assets are not in the form version " + std::to_string(version) + " holds");
  EngineRef engine;
  try {
    engine = engine_from_asset_bytes(assets);
  } catch (const AssetError& e) {
    fail(name, "damaged: " + e.cause());
  }
  if (engine->fingerprint != fingerprint)
    fail(name, "damaged: its contents have the fingerprint " +
                   format_fingerprint(engine->fingerprint) + ", the header names " +
                   format_fingerprint(fingerprint));
  return engine;
}

EngineRef load_engine_file(const std::string& path) {
  // One byte past the limit is enough to refuse the file as too large.
  return engine_from_file_bytes(read_asset_file(path, Asset::engine_file, MAX_ENGINE_FILE_SIZE),
                                path);
}

}  // namespace brevix
