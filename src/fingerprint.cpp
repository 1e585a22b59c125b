// Each count and length is hashed 32-bit little-endian before what it
// counts (docs/format.md).
#include "fingerprint.h"

#include <xxhash.h>

#include <cstdio>

namespace brevix {
namespace {

// The bytes the fingerprint hashes, gathered first and hashed at once:
// streaming four-byte pieces through XXH64_update costs more and trips
// compilers' bounds warnings on its inlined long-input path.
void put_hashed_u32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}

template <typename Entries>
uint64_t fingerprint_of(size_t entry_count, const Entries& entry, const TransitionMatrix& router,
                        std::string_view primer_stream) {
  std::string hashed;
  size_t text_size = 0;
  for (size_t g = 0; g < entry_count; ++g) text_size += entry(g).size();
  hashed.reserve(8 + entry_count * 4 + text_size + router.size() * (4 + router.size() * 4) +
                 primer_stream.size());
  put_hashed_u32(hashed, static_cast<uint32_t>(entry_count));
  for (size_t g = 0; g < entry_count; ++g) {
    const std::string_view e = entry(g);
    put_hashed_u32(hashed, static_cast<uint32_t>(e.size()));
    hashed += e;
  }
  put_hashed_u32(hashed, static_cast<uint32_t>(router.size()));
  for (const auto& row : router) {
    put_hashed_u32(hashed, static_cast<uint32_t>(row.size()));
    for (int cell : row) put_hashed_u32(hashed, static_cast<uint32_t>(cell));
  }
  // An engine without a primer keeps the fingerprint it always had.
  if (!primer_stream.empty()) {
    put_hashed_u32(hashed, static_cast<uint32_t>(primer_stream.size()));
    hashed += primer_stream;
  }
  return XXH64(hashed.data(), hashed.size(), 0);
}

}  // namespace

uint64_t asset_fingerprint(const VocabTable& vocab, const TransitionMatrix& router,
                           std::string_view primer_stream) {
  return fingerprint_of(
      vocab.size(), [&vocab](size_t g) { return vocab.entry(g); }, router, primer_stream);
}

uint64_t asset_fingerprint(const VocabData& vocab, const TransitionMatrix& router,
                           std::string_view primer_stream) {
  return fingerprint_of(
      vocab.vocab.size(), [&vocab](size_t g) { return std::string_view(vocab.vocab[g]); }, router,
      primer_stream);
}

std::string format_fingerprint(uint64_t fingerprint) {
  char buf[19];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(fingerprint));
  return buf;
}

}  // namespace brevix
