#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures and builds one configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
mkdir -p "$dir"
# A folder configured with another generator is configured afresh.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
if ! cmake -S "$root" -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"; exit 1
fi
if ! cmake --build "$dir" -j "$(nproc)" > "$dir/build.log" 2>&1; then
  grep -E 'error|Error' -A3 "$dir/build.log" | head -150; exit 1
fi
grep -E 'warning:' "$dir/build.log" | sort -u | head -40 || true
