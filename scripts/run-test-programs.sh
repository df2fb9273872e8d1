#!/usr/bin/env bash
# Runs every test program of a build once directly, in shuffled order, outside CTest: each program
# must pass on its own, whatever order its tests run in, with all of them in one process.
# Usage: scripts/run-test-programs.sh <build folder>
set -euo pipefail
build=${1:?usage: run-test-programs.sh <build folder>}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

mapfile -t programs < <(find "$build/tests" -maxdepth 1 -type f -executable -name '*_test' | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no test programs in $build/tests" >&2
  exit 1
fi

run_one() {
  local program=$1 logs=$2
  local name
  name=$(basename "$program")
  if timeout 600 "$program" --gtest_shuffle > "$logs/$name.log" 2>&1; then
    echo "passed $name"
  else
    echo "FAILED $name (exit $?)"
    tail -n 60 "$logs/$name.log"
  fi
}
export -f run_one

results=$(printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$logs")
failed=$(grep -c '^FAILED' <<<"$results" || true)
passed=$(grep -c '^passed' <<<"$results" || true)
grep -v '^passed' <<<"$results" || true
echo "test programs run directly: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
