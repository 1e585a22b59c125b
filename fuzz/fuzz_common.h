// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engine.h"

namespace brevix_fuzz {

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The loaders report progress on std::cerr at every call; over millions of
// runs that would drown libFuzzer's own output (which goes straight to file
// descriptor 2 and is not affected).
inline void silence_cerr() {
  static NullBuffer null_buffer;
  std::cerr.rdbuf(&null_buffer);
}

// The engine the Python module uses before any init: the embedded word list
// and router state, with the tokenizer's index of its keys built before the
// first input, so that no run pays for it.
inline const brevix::Engine& embedded_engine() {
  static const brevix::EngineRef engine = [] {
    silence_cerr();
    brevix::EngineRef e = brevix::default_engine();
    e->key_index();
    return e;
  }();
  return *engine;
}

// A packed stream as the decompressor takes it.
inline std::string_view as_chars(const std::vector<uint8_t>& packed) {
  return std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size());
}

// With BREVIX_FUZZ_STRICT set in the environment, exceptions that a target
// otherwise tolerates as "some failure" become findings, so a longer run can
// tell whether anything besides the documented failure kinds ever escapes.
inline bool strict_mode() {
  static const bool strict = std::getenv("BREVIX_FUZZ_STRICT") != nullptr;
  return strict;
}

// Makes a broken property a libFuzzer finding: the message says which one,
// the trap makes libFuzzer save the input and print the stack.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "brevix fuzz check failed: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

[[noreturn]] inline void fail_with(const char* what, const std::exception& e) {
  std::fprintf(stderr, "brevix fuzz check failed: %s: %s: %s\n", what, typeid(e).name(), e.what());
  std::fflush(stderr);
  __builtin_trap();
}

// Every byte string is a valid text: compressing it at `level` and
// decompressing the stream must both succeed and give back exactly the text.
inline void check_round_trip(std::string_view text, int level) {
  const brevix::Engine& engine = embedded_engine();
  std::vector<uint8_t> packed;
  try {
    packed = compress_adaptive_moe(engine, text, level);
  } catch (const std::exception& e) {
    fail_with("compress threw", e);
  }
  // Only the empty text packs to the empty stream (it has no header).
  if (packed.empty() != text.empty()) fail("empty stream iff empty text");

  std::string unpacked;
  try {
    unpacked = decompress_adaptive_moe(engine, as_chars(packed));
  } catch (const std::exception& e) {
    fail_with("decompress of a fresh stream threw", e);
  }
  if (unpacked != text) fail("round trip changed the text");
}

}  // namespace brevix_fuzz
