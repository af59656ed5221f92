#!/usr/bin/env bash
# fuzz.sh [runs]: builds the fuzz harnesses with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for `runs` inputs (default $FUZZ_RUNS or 100000).
#
# A harness tests/fuzz/<name>_fuzz.cpp fuzzes the source file src/**/<name>.cpp, which must
# build on its own (no libusb, no logging); tests/fuzz/seeds/<name>/ holds its seed inputs.
# The corpus grows under build/fuzz/<name>.corpus; a crash leaves its input in build/fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-${FUZZ_RUNS:-100000}}
cxx=${FUZZ_CXX:-clang++}
out=build/fuzz
mkdir -p "$out"

for harness in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$harness" _fuzz.cpp)
  source=$(find src -name "$name.cpp" | head -n 1)
  if [ -z "$source" ]; then
    echo "fuzz: no source src/**/$name.cpp for $harness" >&2
    exit 1
  fi
  echo "=== fuzz $name: build"
  "$cxx" -std=c++20 -O1 -g -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc -Iinclude "$harness" "$source" -o "$out/${name}_fuzz"
  corpus="$out/$name.corpus"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/seeds/$name" ]; then cp -f "tests/fuzz/seeds/$name"/* "$corpus"/; fi
  echo "=== fuzz $name: $runs inputs"
  if ! (cd "$out" && "./${name}_fuzz" -runs="$runs" -print_final_stats=1 "$name.corpus" > "$name.log" 2>&1); then
    tail -n 60 "$out/$name.log"
    echo "fuzz $name: FAILED" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/$name.log" || true
done
echo "=== fuzz: all harnesses ran clean"
