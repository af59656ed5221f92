#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures and builds one configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
mkdir -p "$dir"
if ! cmake -S "$root" -B "$dir" -G "Unix Makefiles" "$@" > "$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"; exit 1
fi
if ! cmake --build "$dir" -j "$(nproc)" > "$dir/build.log" 2>&1; then
  grep -E 'error|Error' -A3 "$dir/build.log" | head -150; exit 1
fi
grep -E 'warning:' "$dir/build.log" | sort -u | head -40 || true
