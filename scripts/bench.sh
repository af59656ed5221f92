#!/usr/bin/env bash
# Installs what is missing (OpenCV included, as a reference), builds the benchmarks and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
KAVRIN_BENCH_DEPS=1 bash scripts/deps.sh
bash scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DKAVRIN_BENCH=ON -DKAVRIN_TESTS=OFF -DKAVRIN_PYTHON=OFF
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b" "$@"
done
