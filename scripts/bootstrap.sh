#!/usr/bin/env bash
# Prepares a machine for building and testing brevix: Debian packages, a
# Python 3.13 virtual environment in .venv with the build and test
# dependencies, and brevix itself installed into it. Quick when everything is
# already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(g++ cmake ninja-build ccache pkg-config libgtest-dev libbenchmark-dev zlib1g-dev)
VENV=.venv
PY_DEPS=(pip "scikit-build-core>=0.10" "pybind11>=3.0,<4" "pytest>=8.2" "hypothesis>=6" "mypy>=1.11")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=0
apt_install() {
  if [ "$apt_updated" -eq 0 ]; then
    as_root apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "$@" >/dev/null
}

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  apt_install "${missing[@]}"
fi

# A working CPython 3.13 with venv support and headers.
find_python313() {
  local candidate
  for candidate in python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13 \
    "$HOME"/.pyenv/versions/3.13*/bin/python3.13 /root/.pyenv/versions/3.13*/bin/python3.13; do
    if "$candidate" -c 'import sys, venv, sysconfig, os; assert sys.version_info[:2] == (3, 13); assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' >/dev/null 2>&1; then
      command -v "$candidate" 2>/dev/null || echo "$candidate"
      return 0
    fi
  done
  return 1
}

if [ ! -x "$VENV/bin/python" ]; then
  if ! PY313=$(find_python313); then
    echo "Installing Python 3.13 from Debian packages"
    apt_install python3.13 python3.13-venv python3.13-dev || true
    PY313=$(find_python313) || { echo "error: no CPython 3.13 with headers found" >&2; exit 1; }
  fi
  echo "Creating $VENV with $PY313"
  "$PY313" -m venv "$VENV"
fi

DEPS_STAMP="$VENV/.brevix-deps"
if [ ! -f "$DEPS_STAMP" ] || [ scripts/bootstrap.sh -nt "$DEPS_STAMP" ]; then
  echo "Installing the build and test dependencies into $VENV"
  "$VENV/bin/python" -m pip install -q --upgrade "${PY_DEPS[@]}"
  touch "$DEPS_STAMP"
fi

# Ninja's "[n/N] Building ..." lines out of pip's verbose output, each with
# the minutes and seconds gone by: a build takes minutes (more on a busy
# machine), and these show that it moves and how far it has got.
show_build_steps() {
  local line start=$SECONDS
  while IFS= read -r line; do
    [[ $line =~ ^\ *(\[[0-9]+/[0-9]+\])\ (.*)$ ]] || continue
    printf '  %s %d:%02d %s\n' "${BASH_REMATCH[1]}" $(((SECONDS - start) / 60)) \
      $(((SECONDS - start) % 60)) "${BASH_REMATCH[2]}"
  done
}

# Reinstall brevix only when its sources changed since the last install.
INSTALL_STAMP="$VENV/.brevix-installed"
SOURCES=(src container training programs python third_party pyproject.toml CMakeLists.txt)
if [ ! -f "$INSTALL_STAMP" ] || [ -n "$(find "${SOURCES[@]}" -newer "$INSTALL_STAMP" -print -quit 2>/dev/null)" ]; then
  LOG=build/pip-install.log
  echo "Building and installing brevix into $VENV: about 60 compile steps, 3 minutes"
  echo "on two idle cores, longer on a busy machine (the whole output: $LOG)"
  # The distribution was called brevix before it became brevix-text; a venv
  # holding the old one would keep its files registered twice.
  if "$VENV/bin/python" -m pip show -q brevix >/dev/null 2>&1; then
    "$VENV/bin/python" -m pip uninstall -q -y brevix
  fi
  # Stamped with the time the build started: a source edited while it runs
  # is newer than the stamp, and is built next time.
  touch "$INSTALL_STAMP.new"
  build_start=$SECONDS
  mkdir -p build
  if ! "$VENV/bin/python" -m pip install -v --no-build-isolation . 2>&1 | tee "$LOG" | show_build_steps; then
    echo "error: building brevix failed; the end of $LOG:" >&2
    tail -n 30 "$LOG" >&2
    rm -f "$INSTALL_STAMP.new"
    exit 1
  fi
  mv "$INSTALL_STAMP.new" "$INSTALL_STAMP"
  took=$((SECONDS - build_start))
  echo "brevix built and installed in $((took / 60)) min $((took % 60)) s"
fi
