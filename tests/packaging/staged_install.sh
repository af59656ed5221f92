#!/usr/bin/env bash
# The installed SDK as its users meet it. Installs the build tree into a staging folder
# (DESTDIR) and, from a folder outside the source tree:
#   - checks what is installed: exactly the library with its version and SONAME, the header,
#     the pkg-config and CMake package files, the Python package and the udev rule;
#   - builds the README's C example against the staged install through pkg-config, and runs it;
#   - builds a C program through find_package(kavrin) and runs it;
#   - imports tovix_kavrin.kavrindriver from the staged site-packages in a fresh interpreter
#     that sees nothing of the build, and lists the cameras.
# The installed folders come from the build (tests/packaging/CMakeLists.txt) as KAVRIN_* variables.
set -euo pipefail

: "${KAVRIN_BUILD_DIR:?}" "${KAVRIN_SOURCE_DIR:?}" "${KAVRIN_VERSION:?}" "${KAVRIN_BUILD_TYPE?}"
: "${KAVRIN_PREFIX:?}" "${KAVRIN_LIBDIR:?}" "${KAVRIN_INCLUDEDIR:?}" "${KAVRIN_PYTHON_DIR:?}"
: "${KAVRIN_UDEV_DIR:?}" "${KAVRIN_PYTHON:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-staged.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
cd "$work"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs a command with its output kept aside; shows the output when the command fails.
quiet() {
  local log=$work/step.log
  if ! "$@" > "$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}

echo "--- install into $stage"
DESTDIR=$stage quiet cmake --install "$KAVRIN_BUILD_DIR"

echo "--- installed files"
lib=$KAVRIN_LIBDIR
version=$KAVRIN_VERSION
module=$(cd "$stage$KAVRIN_PYTHON_DIR" && ls kavrindriver.*.so)
expected=(
  "$KAVRIN_INCLUDEDIR/kavrin.h"
  "$lib/libkavrin.so"
  "$lib/libkavrin.so.$version"
  "$lib/pkgconfig/kavrin.pc"
  "$lib/cmake/kavrin/kavrinConfig.cmake"
  "$lib/cmake/kavrin/kavrinConfigVersion.cmake"
  "$lib/cmake/kavrin/kavrinTargets.cmake"
  "$lib/cmake/kavrin/kavrinTargets-$KAVRIN_BUILD_TYPE.cmake"
  "$KAVRIN_PYTHON_DIR/$module"
  "$KAVRIN_UDEV_DIR/60-kavrin.rules"
)
for py in "$KAVRIN_SOURCE_DIR"/tovix_kavrin/*.py; do expected+=("$KAVRIN_PYTHON_DIR/$(basename "$py")"); done
# Nothing else: no example, test, simulator or benchmark of the build tree.
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort) ||
  fail "the installed files differ from the list above (< expected, > installed)"

# The library file and its SONAME carry the version GetKAVRINSDKVersion reports (checked by the
# programs below); the link for the linker points at it.
soname=$(readelf -d "$stage$lib/libkavrin.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = "libkavrin.so.$version" ] || fail "SONAME is '$soname', not libkavrin.so.$version"
[ "$(readlink "$stage$lib/libkavrin.so")" = "libkavrin.so.$version" ] || fail "libkavrin.so does not point at libkavrin.so.$version"
# The installed binaries look for nothing in the build tree.
for f in "$stage$lib/libkavrin.so.$version" "$stage$KAVRIN_PYTHON_DIR/$module"; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$KAVRIN_BUILD_DIR"; then
    fail "$f has the build tree in its search path"
  fi
done
echo "ok: $((${#expected[@]})) files, SONAME $soname"

echo "--- pkg-config: the README's C example"
export PKG_CONFIG_LIBDIR=$stage$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
[ "$(pkg-config --modversion kavrin)" = "$version" ] || fail "pkg-config --modversion kavrin: $(pkg-config --modversion kavrin)"
awk '/^## Installing/ { section = 1 } section && /^```c$/ { code = 1; next } code && /^```$/ { exit } code' \
  "$KAVRIN_SOURCE_DIR/README.md" > example.c
[ -s example.c ] || fail "no C example in the README's Installing section"
# shellcheck disable=SC2046  # pkg-config's answer is a list of options
quiet cc -Wall -Wextra -Werror example.c $(pkg-config --cflags --libs kavrin) -o example
LD_LIBRARY_PATH=$stage$lib ./example > example.out 2> example.err || { cat example.out example.err >&2; fail "README example"; }
grep -qE '^[0-9]+ camera\(s\) attached$' example.out || { cat example.out example.err >&2; fail "README example's answer"; }
echo "ok: $(cat example.out)"

echo "--- find_package(kavrin)"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
mkdir consumer
cat > consumer/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(kavrin_consumer LANGUAGES C)
find_package(kavrin ${KAVRIN_WANTED} REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE kavrin::kavrin)
target_compile_definitions(consumer PRIVATE KAVRIN_PACKAGE_VERSION="${kavrin_VERSION}")
EOF
cat > consumer/main.c <<'EOF'
/* The version the library reports is the one the CMake package announces. */
#include <kavrin.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  uint32_t year = 0, month = 0, day = 0, sub = 0;
  char reported[64];
  if (GetKAVRINSDKVersion(&year, &month, &day, &sub) != KAVRIN_SUCCESS) return 1;
  snprintf(reported, sizeof reported, "%u.%u.%u.%u", year, month, day, sub);
  printf("library %s, package %s\n", reported, KAVRIN_PACKAGE_VERSION);
  return strcmp(reported, KAVRIN_PACKAGE_VERSION) == 0 ? 0 : 1;
}
EOF
# The package asks for the major and minor version, as a project that needs this release would.
quiet cmake -S consumer -B consumer/build -DCMAKE_PREFIX_PATH="$stage$KAVRIN_PREFIX" \
  -DKAVRIN_WANTED="${version%.*.*}" -DCMAKE_BUILD_TYPE=Release
found=$(sed -n 's/^kavrin_DIR:PATH=//p' consumer/build/CMakeCache.txt)
[ "$found" = "$stage$lib/cmake/kavrin" ] || fail "find_package found the package in '$found'"
quiet cmake --build consumer/build
./consumer/build/consumer > consumer.out 2> consumer.err || { cat consumer.out consumer.err >&2; fail "find_package program"; }
[ "$(cat consumer.out)" = "library $version, package $version" ] || { cat consumer.out >&2; fail "find_package program's answer"; }
echo "ok: $(cat consumer.out)"

echo "--- Python: a fresh interpreter on the staged site-packages"
cat > list_cameras.py <<'EOF'
"""Imports the staged module and lists the cameras: the module and the SDK it runs are the
staged ones, and the process holds one SDK."""
import os
import sys

site_dir, library = sys.argv[1], sys.argv[2]
sys.path.insert(0, site_dir)
from tovix_kavrin import kavrindriver  # noqa: E402
from tovix_kavrin.kavrindriver import KAVRINDriver  # noqa: E402

assert kavrindriver.__file__.startswith(site_dir + os.sep), kavrindriver.__file__
ids = KAVRINDriver.list_devices()
assert isinstance(ids, list) and all(isinstance(i, bytes) for i in ids), ids
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libkavrin" in line}
assert loaded == {os.path.realpath(library)}, loaded
print("cameras: " + (", ".join(i.decode() for i in ids) if ids else "none attached"))
EOF
# -I: nothing of the environment, the user's site-packages or the working folder.
env -i PATH=/usr/bin:/bin HOME="$work" "$KAVRIN_PYTHON" -I list_cameras.py \
  "$(dirname "$stage$KAVRIN_PYTHON_DIR")" "$stage$lib/libkavrin.so.$version" > python.out 2> python.err ||
  { cat python.out python.err >&2; fail "Python listing"; }
grep -q '^cameras: ' python.out || { cat python.out python.err >&2; fail "Python listing's answer"; }
echo "ok: $(cat python.out)"
