#!/usr/bin/env bash
# Runs one fuzz target from the fuzz build with its seed corpus and dictionary. New inputs go to
# <build>/fuzz/work/<name>, crashes to <build>/fuzz/crashes/<name>. Extra arguments go to libFuzzer.
#   bash fuzz/run.sh build/fuzz csvline -max_total_time=900
set -euo pipefail
build=$1
name=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz/work/$name"
crashes="$build/fuzz/crashes/$name"
mkdir -p "$work" "$crashes"
args=(-artifact_prefix="$crashes/" -print_final_stats=1)
if [[ -f "$here/dict/$name.dict" ]]; then
  args+=(-dict="$here/dict/$name.dict")
fi
exec "$build/fuzz/fuzz_$name" "${args[@]}" "$@" "$work" "$here/corpus/$name"
