#!/usr/bin/env bash
# Installs what is missing, builds Mivo twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ccache (when installed) keys objects on paths relative to the checkout, so that another clone on
# the same machine reuses them.
export CCACHE_BASEDIR=$PWD

for variant in plain sanitize; do
  dir=build/test-$variant
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  echo "== $variant build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_SANITIZE=$sanitize \
    -DMIVO_BUILD_BENCH=$([ "$variant" = plain ] && echo ON || echo OFF) > /dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
  if [ "$variant" = plain ]; then
    echo "== plain test programs, each on its own, shuffled"
    bash scripts/run-test-programs.sh "$dir"
  fi
done
