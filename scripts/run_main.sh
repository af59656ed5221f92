#!/usr/bin/env bash
# Installs what is missing, builds the SDK and runs the main job: list the attached cameras.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
mkdir -p build
bash scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS=OFF
./build/normal/examples/kavrin_list_cameras
