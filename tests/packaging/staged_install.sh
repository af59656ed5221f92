#!/usr/bin/env bash
# The installed SDK as its users meet it. Installs the build tree twice, each time used from a
# folder outside the source tree that sees nothing of the build:
#   1. into a staging folder (DESTDIR), as a package build does;
#   2. to another prefix (`cmake --install --prefix`), with the README's own commands for that
#      (its block under "### Another prefix", run as written with HOME in the test's folder),
#      then removed again with the README's "## Uninstalling" block, which must leave no file.
# For each install:
#   - what is installed: exactly the library with its version and SONAME, the header, the
#     pkg-config and CMake package files, the Python package and the udev rule;
#   - the README's C example, built with the README's pkg-config command line and run; its
#     header and library are the installed ones (the .pc file follows its own place);
#   - a C program built through find_package(kavrin) and run;
#   - tovix_kavrin.kavrindriver imported in a fresh interpreter, listing the cameras with the
#     installed library.
# The installed folders come from the build (tests/packaging/CMakeLists.txt) as KAVRIN_* variables.
set -euo pipefail

: "${KAVRIN_BUILD_DIR:?}" "${KAVRIN_SOURCE_DIR:?}" "${KAVRIN_VERSION:?}" "${KAVRIN_BUILD_TYPE?}"
: "${KAVRIN_PREFIX:?}" "${KAVRIN_LIBDIR:?}" "${KAVRIN_INCLUDEDIR:?}" "${KAVRIN_PYTHON_DIR:?}"
: "${KAVRIN_UDEV_DIR:?}" "${KAVRIN_PYTHON:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-staged.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
readme=$KAVRIN_SOURCE_DIR/README.md
version=$KAVRIN_VERSION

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

# The folders below the prefix; an install to another prefix moves exactly these.
below_prefix() {
  local path=$1
  [ "${path#"$KAVRIN_PREFIX"/}" != "$path" ] || fail "$path is not below the prefix $KAVRIN_PREFIX"
  echo "${path#"$KAVRIN_PREFIX"/}"
}
lib=$(below_prefix "$KAVRIN_LIBDIR")
include=$(below_prefix "$KAVRIN_INCLUDEDIR")
pydir=$(below_prefix "$KAVRIN_PYTHON_DIR")
udev=$(below_prefix "$KAVRIN_UDEV_DIR")

# The first fenced block of language $2 in the README's section headed exactly $1.
readme_block() {
  awk -v heading="$1" -v fence="\`\`\`$2" '
    $0 == heading { inside = 1; level = index(heading, " ") - 1; next }
    inside && !code && /^#+ / && index($0, " ") - 1 <= level { exit }
    inside && $0 == fence { code = 1; next }
    code && /^```$/ { exit }
    code' "$readme"
}

# The installed files below `base` (where the prefix's folders lie): exactly the list.
check_files() {
  local base=$1 module
  module=$(cd "$base/$pydir" && ls kavrindriver.*.so)
  local expected=(
    "$include/kavrin.h"
    "$lib/libkavrin.so"
    "$lib/libkavrin.so.$version"
    "$lib/pkgconfig/kavrin.pc"
    "$lib/cmake/kavrin/kavrinConfig.cmake"
    "$lib/cmake/kavrin/kavrinConfigVersion.cmake"
    "$lib/cmake/kavrin/kavrinTargets.cmake"
    "$lib/cmake/kavrin/kavrinTargets-$KAVRIN_BUILD_TYPE.cmake"
    "$pydir/$module"
    "$udev/60-kavrin.rules"
  )
  for py in "$KAVRIN_SOURCE_DIR"/tovix_kavrin/*.py; do expected+=("$pydir/$(basename "$py")"); done
  # Nothing else: no example, test, simulator or benchmark of the build tree.
  diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$base" && find . ! -type d | sed 's|^\./||' | sort) ||
    fail "the files installed below $base differ from the list above (< expected, > installed)"

  # The library file and its SONAME carry the version GetKAVRINSDKVersion reports (checked by
  # the programs below); the link for the linker points at it.
  local soname
  soname=$(readelf -d "$base/$lib/libkavrin.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
  [ "$soname" = "libkavrin.so.$version" ] || fail "SONAME is '$soname', not libkavrin.so.$version"
  [ "$(readlink "$base/$lib/libkavrin.so")" = "libkavrin.so.$version" ] ||
    fail "libkavrin.so does not point at libkavrin.so.$version"
  # The installed binaries look for nothing in the build tree.
  for f in "$base/$lib/libkavrin.so.$version" "$base/$pydir/$module"; do
    if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$KAVRIN_BUILD_DIR"; then
      fail "$f has the build tree in its search path"
    fi
  done
  echo "ok: ${#expected[@]} files, SONAME $soname"
}

# The README's C example, built with the README's command line through whatever pkg-config
# finds (the caller points it at the install), and run with the installed library.
check_pkg_config() {
  local base=$1 dir=$2
  mkdir "$dir"
  (
    cd "$dir"
    [ "$(pkg-config --modversion kavrin)" = "$version" ] || fail "pkg-config --modversion kavrin: $(pkg-config --modversion kavrin)"
    # The file's folders resolve to the install it lies in, not to where the build meant to go.
    [ "$(realpath "$(pkg-config --variable=includedir kavrin)")" = "$(realpath "$base/$include")" ] ||
      fail "pkg-config's includedir $(pkg-config --variable=includedir kavrin) is not $base/$include"
    [ "$(realpath "$(pkg-config --variable=libdir kavrin)")" = "$(realpath "$base/$lib")" ] ||
      fail "pkg-config's libdir $(pkg-config --variable=libdir kavrin) is not $base/$lib"
    readme_block "## Installing" c > hello.c
    [ -s hello.c ] || fail "no C example in the README's Installing section"
    readme_block "## Installing" sh > build.sh
    grep -q 'pkg-config --cflags --libs kavrin' build.sh || fail "no pkg-config command line in the README's Installing section"
    grep -qx './hello' build.sh || fail "the README's commands do not run ./hello"
    bash -e build.sh > hello.out 2> hello.err || { cat hello.out hello.err >&2; fail "the README's example and its commands"; }
    # shellcheck disable=SC2046  # pkg-config's answer is a list of options
    quiet cc -Wall -Wextra -Werror hello.c $(pkg-config --cflags --libs kavrin) -o strict  # no warning either
    grep -qE '^[0-9]+ camera\(s\) attached$' hello.out || { cat hello.out hello.err >&2; fail "README example's answer"; }
    # Quieted as the README says: on standard error at most the line of the call that quiets it.
    [ "$(grep -cv 'EnableKAVRINMessage' hello.err)" = 0 ] || { cat hello.err >&2; fail "the README example prints log lines"; }
    local loaded
    loaded=$(ldd ./hello | sed -n 's/.*libkavrin\.so[^ ]* => \([^ ]*\).*/\1/p')
    [ "$(realpath "$loaded")" = "$(realpath "$base/$lib/libkavrin.so.$version")" ] ||
      fail "the README example loads '$loaded', not the installed library"
    echo "ok: $(cat hello.out)"
  )
}

# A C program built through find_package(kavrin), the package found through CMAKE_PREFIX_PATH
# (the caller's environment), asking for this release's major and minor version.
check_find_package() {
  local base=$1 dir=$2
  mkdir "$dir"
  cat > "$dir/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(kavrin_consumer LANGUAGES C)
find_package(kavrin ${KAVRIN_WANTED} REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE kavrin::kavrin)
target_compile_definitions(consumer PRIVATE KAVRIN_PACKAGE_VERSION="${kavrin_VERSION}")
EOF
  cat > "$dir/main.c" <<'EOF'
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
  quiet cmake -S "$dir" -B "$dir/build" -DKAVRIN_WANTED="${version%.*.*}" -DCMAKE_BUILD_TYPE=Release
  local found
  found=$(sed -n 's/^kavrin_DIR:PATH=//p' "$dir/build/CMakeCache.txt")
  [ "$(realpath "$found")" = "$(realpath "$base/$lib/cmake/kavrin")" ] || fail "find_package found the package in '$found'"
  quiet cmake --build "$dir/build"
  "$dir/build/consumer" > "$dir.out" 2> "$dir.err" || { cat "$dir.out" "$dir.err" >&2; fail "find_package program"; }
  [ "$(cat "$dir.out")" = "library $version, package $version" ] || { cat "$dir.out" >&2; fail "find_package program's answer"; }
  echo "ok: $(cat "$dir.out")"
}

cat > list_cameras.py <<'EOF'
"""Imports the installed module and lists the cameras: the module and the SDK it runs are the
installed ones, and the process holds one SDK."""
import os
import sys

site_dir, library = sys.argv[1], sys.argv[2]
from tovix_kavrin import kavrindriver  # noqa: E402
from tovix_kavrin.kavrindriver import KAVRINDriver  # noqa: E402

assert os.path.realpath(kavrindriver.__file__).startswith(os.path.realpath(site_dir) + os.sep), kavrindriver.__file__
ids = KAVRINDriver.list_devices()
assert isinstance(ids, list) and all(isinstance(i, bytes) for i in ids), ids
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libkavrin" in line}
assert loaded == {os.path.realpath(library)}, loaded
print("cameras: " + (", ".join(i.decode() for i in ids) if ids else "none attached"))
EOF

# A fresh interpreter that finds the package through PYTHONPATH alone (no user site-packages,
# nothing else of the environment).
check_python() {
  local base=$1 site=$2
  env -i PATH=/usr/bin:/bin HOME="$work" PYTHONPATH="$site" "$KAVRIN_PYTHON" -s "$work/list_cameras.py" \
    "$base/$pydir" "$base/$lib/libkavrin.so.$version" > python.out 2> python.err ||
    { cat python.out python.err >&2; fail "Python listing"; }
  grep -q '^cameras: ' python.out || { cat python.out python.err >&2; fail "Python listing's answer"; }
  echo "ok: $(cat python.out)"
}

echo "=== 1. staged install (DESTDIR)"
stage=$work/stage
DESTDIR=$stage quiet cmake --install "$KAVRIN_BUILD_DIR"
# Everything lies below the prefix inside the stage.
outside=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | grep -v "^$KAVRIN_PREFIX/" || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
base=$stage$KAVRIN_PREFIX
check_files "$base"
echo "--- pkg-config"
PKG_CONFIG_LIBDIR=$base/$lib/pkgconfig LD_LIBRARY_PATH=$base/$lib check_pkg_config "$base" staged-pkgconfig
echo "--- find_package(kavrin)"
CMAKE_PREFIX_PATH=$base check_find_package "$base" staged-consumer
echo "--- Python"
check_python "$base" "$(dirname "$base/$pydir")"

echo "=== 2. install to another prefix, with the README's commands"
# As a user runs them: from the source folder, whose build/main is the SDK's build; HOME is
# the test's own.
mkdir -p src/build home
ln -s "$KAVRIN_BUILD_DIR" src/build/main
readme_block "### Another prefix" sh > another_prefix.sh
grep -q 'cmake --install build/main --prefix' another_prefix.sh || fail "no install command under the README's '### Another prefix'"
(
  cd src
  export HOME=$work/home
  # The block runs as a script of its own (any failing command fails it); what it exports is
  # then taken over.
  vars="PKG_CONFIG_PATH CMAKE_PREFIX_PATH PYTHONPATH LD_LIBRARY_PATH"
  quiet bash -e -c 'source "$1"; for v in $2; do printf "export %s=%q\n" "$v" "${!v-}"; done > "$3"' \
    _ ../another_prefix.sh "$vars" ../exports.sh
  # shellcheck disable=SC1091
  source ../exports.sh
  for v in $vars; do [ -n "${!v}" ] || fail "the README's commands under '### Another prefix' set no $v"; done
  base=$HOME/kavrin
  [ -d "$base" ] || fail "the README's commands installed nothing under \$HOME/kavrin"
  # Nothing of the configured prefix in what pkg-config and the package name: the install
  # is used as it lies.
  ! grep -rqF "$KAVRIN_PREFIX" "$base/$lib/pkgconfig" "$base/$lib/cmake" || fail "a package file names the configured prefix $KAVRIN_PREFIX"
  check_files "$base"
  echo "--- pkg-config (PKG_CONFIG_PATH, LD_LIBRARY_PATH of the README)"
  # Only the README's folder: pkg-config's own default folders could hold an SDK of the machine.
  PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH check_pkg_config "$base" prefix-pkgconfig
  echo "--- find_package(kavrin) (CMAKE_PREFIX_PATH of the README)"
  check_find_package "$base" prefix-consumer
  echo "--- Python (PYTHONPATH of the README)"
  check_python "$base" "$PYTHONPATH"

  echo "=== 3. uninstall with the README's commands"
  # As written, for this prefix; the machine-wide refreshes (ldconfig, udevadm) are root's.
  readme_block "## Uninstalling" sh | sed -e "s|/usr/local|$base|g" | grep -vE '^(ldconfig|udevadm)' > "$work/uninstall.sh"
  grep -q 'install_manifest.txt' "$work/uninstall.sh" || fail "no removal by the install manifest in the README's Uninstalling section"
  quiet bash -e "$work/uninstall.sh"
  left=$(find "$base" ! -type d)
  [ -z "$left" ] || fail "left after the README's uninstall commands: $left"
  echo "ok: nothing left below $base but empty folders"
)
