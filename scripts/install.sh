#!/usr/bin/env bash
# Installs what is missing, builds the SDK (in build/main, as run_main.sh does) and installs it
# under /usr/local: the library, kavrin.h, the pkg-config and CMake package files, the Python
# package and the udev rule. Then refreshes the dynamic linker's cache, so that programs built
# against the library find it. Run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
mkdir -p build
bash scripts/build.sh build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=OFF
cmake --install build/main
# A staged install (DESTDIR) is not this machine's library yet.
if [ -z "${DESTDIR:-}" ]; then ldconfig; fi
