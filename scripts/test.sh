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
  # Passed tests stay quiet; a failing one shows the end of its output once more, last.
  (cd "build/$name" && ctest -j "$jobs" --timeout 300 --no-tests=$notests 2>&1 |
    grep -v -E '^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed )'
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || failed_output Testing/Temporary/LastTest.log
    exit "$status")
}

# The last 150 lines of every test in a ctest log that did not pass.
failed_output() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { n = 0; name = $3 }
       { lines[n++ % 150] = $0 }
       /^"[^"]*" end time: / {
         if (!passed) {
           print "=== output of " name
           for (i = (n > 150 ? n - 150 : 0); i < n; i++) print lines[i % 150]
         }
         passed = 0
       }
       /^Test Passed\./ { passed = 1 }' "$1"
}

# The normal build's code is the release code; it keeps line tables only (-g1, as the sanitised
# builds do): the same instructions, and the library compiles in about a quarter less time.
run normal error -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DKAVRIN_TESTS=ON -DKAVRIN_BENCH=ON
run asan error -DCMAKE_BUILD_TYPE=Debug -DKAVRIN_TESTS=ON -DKAVRIN_SANITIZE=ON
run tsan ignore -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS=ON -DKAVRIN_TSAN=ON -DKAVRIN_PYTHON=OFF
# A short round of every fuzz harness (the long rounds: bash scripts/fuzz.sh 1000000).
bash scripts/fuzz.sh
echo "=== all configurations passed"
