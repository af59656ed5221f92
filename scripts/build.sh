#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures and builds one configuration.
# Quiet: the output of the configuration and of the compiler goes to configure.log and
# build.log in the build dir; only errors and the warnings are shown. With
# KAVRIN_BUILD_PROGRESS=1 it also says where the logs are and how far the build has come.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
progress=${KAVRIN_BUILD_PROGRESS:-0}
mkdir -p "$dir"
# A folder configured with another generator is configured afresh.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
if [ "$progress" = 1 ]; then echo "configuring $dir (log: $dir/configure.log)"; fi
if ! cmake -S "$root" -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"; exit 1
fi
if [ "$progress" = 1 ]; then
  echo "building with $(nproc) jobs (log: $dir/build.log)"
  # Ninja's status lines ("[done/total] ...") go to the log with the rest; a line is shown at
  # every tenth of the steps.
  build_started=$SECONDS
  if ! cmake --build "$dir" -j "$(nproc)" 2>&1 | tee "$dir/build.log" | awk '
      match($0, /^\[[0-9]+\/[0-9]+\]/) {
        split(substr($0, 2, RLENGTH - 2), step, "/")
        tenth = int(step[1] * 10 / step[2])
        if (tenth > shown) {
          shown = tenth
          printf "  %d%% (%d of %d steps)\n", tenth * 10, step[1], step[2]
          fflush()
        }
      }'; then
    grep -E 'error|Error' -A3 "$dir/build.log" | head -150; exit 1
  fi
  echo "built in $(( (SECONDS - build_started) / 60 )) min $(( (SECONDS - build_started) % 60 )) s"
elif ! cmake --build "$dir" -j "$(nproc)" > "$dir/build.log" 2>&1; then
  grep -E 'error|Error' -A3 "$dir/build.log" | head -150; exit 1
fi
grep -E 'warning:' "$dir/build.log" | sort -u | head -40 || true
