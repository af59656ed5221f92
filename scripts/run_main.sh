#!/usr/bin/env bash
# Installs what is missing, builds the SDK and runs the main job: list the attached cameras.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
mkdir -p build
# A build directory of its own: the test builds keep their settings. The first build takes
# minutes (see the README); the build shows how far it has come.
echo "building the SDK in build/main: the first build takes several minutes, a later one seconds"
KAVRIN_BUILD_PROGRESS=1 bash scripts/build.sh build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=OFF
echo "running build/main/examples/kavrin_list_cameras:"
./build/main/examples/kavrin_list_cameras
