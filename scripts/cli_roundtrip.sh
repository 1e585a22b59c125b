#!/usr/bin/env bash
# Compresses a text with the brevix command, decompresses it again, compares
# the result with the original and lists the compressed file. The files go
# to build/run/, so the input's folder may be read-only.
#
# Usage: scripts/cli_roundtrip.sh FILE
set -euo pipefail
cd "$(dirname "$0")/.."

FILE=${1:?usage: scripts/cli_roundtrip.sh FILE}
BREVIX=.venv/bin/brevix
WORK=build/run
mkdir -p "$WORK"
name=$(basename "$FILE")
packed="$WORK/$name.brx"
restored="$WORK/$name"

show() {
  echo "\$ $*"
  "$@" 2>&1
}

show "$BREVIX" -k -f -v -o "$packed" "$FILE"
show "$BREVIX" -d -k -f -v -o "$restored" "$packed"
show "$BREVIX" -l "$packed"
if cmp -s "$FILE" "$restored"; then
  echo "round trip: OK ($restored is identical to $FILE)"
else
  echo "round trip: FAILED ($restored differs from $FILE)"
  exit 1
fi
