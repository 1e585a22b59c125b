#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build/fuzz and runs each of them for a bounded time on a
# fresh copy of its seed corpus from fuzz/corpus/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 22: about 3 minutes for all)
#
# Exits non-zero if any target finds something (crash, failed check, leak,
# timeout, out-of-memory, sanitizer report). Inputs that triggered a finding
# are kept in build/fuzz/runs/<target>/findings/; reproduce one with
#   build/fuzz/fuzz/<target> build/fuzz/runs/<target>/findings/<file>
# Run as root on a fresh Debian machine, it installs the packages it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-22}"
if ! [[ "$SECONDS_PER_TARGET" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS_PER_TARGET]" >&2
  exit 2
fi

BUILD_DIR=build/fuzz
TARGETS=(fuzz_container fuzz_decompress fuzz_engine_file fuzz_format2 fuzz_levels fuzz_primed fuzz_roundtrip fuzz_router_scanner fuzz_wordlist)

# --- Packages ---------------------------------------------------------------

apt_updated=0
apt_install() {
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo_cmd=(sudo -n)
    else
      echo "error: missing Debian packages: $*; install them (as root: apt-get install $*)" >&2
      exit 1
    fi
  fi
  echo "Installing Debian packages: $*"
  if [ "$apt_updated" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$@" >/dev/null
}

# The newest clang++ on the PATH, plain or versioned.
find_clangxx() {
  local c
  for c in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    if command -v "$c" >/dev/null 2>&1; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
find_clangxx >/dev/null || missing+=(clang)
if [ "${#missing[@]}" -gt 0 ]; then apt_install "${missing[@]}"; fi
CXX_BIN=$(find_clangxx)

# libFuzzer and the sanitizer runtimes live in a separate package that clang
# only recommends; check by linking a trivial fuzz target.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
probe_fuzzer() {
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$probe_dir/probe.cpp"
  "$CXX_BIN" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
    >/dev/null 2>&1
}
if ! probe_fuzzer; then
  clang_major=$("$CXX_BIN" -dumpversion | cut -d. -f1)
  apt_install "libclang-rt-${clang_major}-dev"
  probe_fuzzer || {
    echo "error: $CXX_BIN cannot link a libFuzzer target with ASan and UBSan" >&2
    exit 1
  }
fi

# --- Build ------------------------------------------------------------------

configure_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVIX_BUILD_FUZZERS=ON
  -DBREVIX_BUILD_PYTHON=OFF -DBREVIX_BUILD_TESTS=OFF -DBREVIX_BUILD_BENCHMARKS=OFF)
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  # Compiler and generator can only be chosen when the build dir is new.
  configure_args+=(-G Ninja -DCMAKE_CXX_COMPILER="$CXX_BIN")
fi
cmake -S . -B "$BUILD_DIR" "${configure_args[@]}" >/dev/null
cmake --build "$BUILD_DIR" --target "${TARGETS[@]}"

# --- Run --------------------------------------------------------------------

# Sanitizer reports must stop the run (and be counted) with a stack trace.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

failed=()
for target in "${TARGETS[@]}"; do
  run_dir="$BUILD_DIR/runs/$target"
  rm -rf "$run_dir"
  mkdir -p "$run_dir/corpus" "$run_dir/findings"
  # The fuzzer adds what it finds to its corpus directory; working on a copy
  # keeps the committed seeds as they are.
  cp -R "fuzz/corpus/$target/." "$run_dir/corpus/"
  args=("$run_dir/corpus" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout=10
    -artifact_prefix="$run_dir/findings/" -print_final_stats=1)
  if [ -f "fuzz/$target.dict" ]; then args+=(-dict="fuzz/$target.dict"); fi

  echo "=== $target (${SECONDS_PER_TARGET} s)"
  status=0
  "$BUILD_DIR/fuzz/$target" "${args[@]}" >"$run_dir/log.txt" 2>&1 || status=$?
  executions=$(grep -E '^Done [0-9]+ runs' "$run_dir/log.txt" | tail -n 1 || true)
  if [ -z "$executions" ]; then
    executions="$(grep -E '^stat::number_of_executed_units' "$run_dir/log.txt" | tail -n 1 || true)"
  fi
  echo "$target: ${executions:-no executions count (see $run_dir/log.txt)}"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$run_dir/findings")" ]; then
    echo "$target: FINDING (exit status $status); log: $run_dir/log.txt" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|brevix fuzz check failed|.*runtime error:)' \
      "$run_dir/log.txt" | head -n 5 >&2 || true
    ls "$run_dir/findings" >&2 || true
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "All ${#TARGETS[@]} fuzz targets ran ${SECONDS_PER_TARGET} s each without findings."
