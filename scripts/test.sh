#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ and Python):
# once in the normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the thread tests once more under ThreadSanitizer; then a short round of each fuzz harness.
# The end-to-end layer (tests/e2e: the production build on the real libusb under umockdev)
# runs in the first two; deps.sh installs umockdev, and a build without it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc)
mkdir -p build
export CTEST_OUTPUT_ON_FAILURE=1

run() {
  local name=$1 notests=$2; shift 2
  echo "=== $name: build"
  bash scripts/build.sh "build/$name" "$@"
  echo "=== $name: test"
  (cd "build/$name" && ctest -j "$jobs" --timeout 300 --no-tests=$notests 2>&1 | tail -n 40)
  test "${PIPESTATUS[0]}" -eq 0
}

run normal error -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS=ON -DKAVRIN_BENCH=ON
run asan error -DCMAKE_BUILD_TYPE=Debug -DKAVRIN_TESTS=ON -DKAVRIN_SANITIZE=ON
run tsan ignore -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS=ON -DKAVRIN_TSAN=ON -DKAVRIN_PYTHON=OFF
# A short round of every fuzz harness (the long rounds: bash scripts/fuzz.sh 1000000).
bash scripts/fuzz.sh
echo "=== all configurations passed"
