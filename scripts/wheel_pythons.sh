#!/usr/bin/env bash
# Builds a brevix wheel with each CPython given (by default the oldest and
# the newest that brevix supports) and tries it as a user of that Python
# would: the wheel is built as `pip wheel .` builds it (the build
# dependencies come from the package index, in an isolated environment),
# installed into a fresh virtual environment, and the brevix command and the
# module's core tests run there. Usage: scripts/wheel_pythons.sh [3.10 3.13 ...]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -gt 0 ]; then versions=("$@"); else versions=(3.10 3.13); fi

# The module's tests that need nothing beyond pytest and hypothesis.
CORE_TESTS=(tests/python/test_module.py tests/python/test_container.py tests/python/test_flush.py
  tests/python/test_decompressor.py tests/python/test_batch.py tests/python/test_progress.py
  tests/python/test_golden.py)

# A CPython of that version with venv support and its headers, from PATH,
# /usr or pyenv.
find_python() {
  local version=$1 candidate
  for candidate in "python$version" "/usr/bin/python$version" "/usr/local/bin/python$version" \
    "$HOME"/.pyenv/versions/"$version".*/bin/"python$version"; do
    if "$candidate" -c "import sys, venv, sysconfig, os; assert sys.version_info[:2] == tuple(map(int, '$version'.split('.'))); assert os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))" >/dev/null 2>&1; then
      command -v "$candidate" 2>/dev/null || echo "$candidate"
      return 0
    fi
  done
  return 1
}

for version in "${versions[@]}"; do
  if ! python=$(find_python "$version"); then
    echo "error: no CPython $version with headers found (Debian: python$version-dev python$version-venv)" >&2
    exit 1
  fi
  out=build/pythons/$version
  echo "== CPython $version ($python)"
  rm -rf "$out"
  "$python" -m venv "$out/venv"
  "$out/venv/bin/python" -m pip install -q --upgrade pip
  "$out/venv/bin/python" -m pip wheel -q --no-deps -w "$out/wheel" .
  "$out/venv/bin/python" -m pip install -q "$out"/wheel/brevix_text-*.whl "pytest>=8.2" "hypothesis>=6"
  "$out/venv/bin/brevix" -V
  printf 'The quick brown fox.\n' | "$out/venv/bin/brevix" -c | "$out/venv/bin/unbrevix" -c
  "$out/venv/bin/python" -m pytest -q -p no:cacheprovider "${CORE_TESTS[@]}"
done
