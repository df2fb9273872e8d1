#!/usr/bin/env bash
# Installs what is missing, builds Mivo with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test under CTest: each test program is one CTest test that runs all of its tests in one
# process, shuffled (tests/CMakeLists.txt), so every program passes on its own whatever the order.
# At the end it checks that no filter program and no MIVO_FILTER_* packet-filter chain was left
# behind. The benchmarks are built too (so they keep compiling; their own code uninstrumented), not
# run.
#
# One sanitized build rather than a plain one and a sanitized one: every test runs with the
# sanitizers watching, and CI stays within its budget on two cores. Line tables only (-g1) keep
# the sanitizers' reports readable at a fraction of the cost of full debug information.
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

dir=build/test-sanitize
echo "== sanitized build"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_SANITIZE=ON -DMIVO_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" > /dev/null
cmake --build "$dir" -j "$jobs"
# However the tests end, nothing they started may be left running or installed on the machine.
check_left_behind() {
  local status=$?
  echo "== nothing left behind"
  bash scripts/check-left-behind.sh "$dir" || status=1
  exit "$status"
}
trap check_left_behind EXIT
echo "== tests"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure
