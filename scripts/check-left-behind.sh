#!/usr/bin/env bash
# Fails when the tests left something behind on this machine: a filter program of this build still
# running (tests reach it only through doubles, or run it themselves in a namespace they made and
# end it), or a MIVO_FILTER_* chain in the host's packet filter, which a filter program run with
# the kernel flow source installs while a configuration blocks.
# Usage: scripts/check-left-behind.sh <build folder>
set -uo pipefail
build=$(cd "${1:?usage: check-left-behind.sh <build folder>}" && pwd -P) || exit 1
found=0
for exe in /proc/[0-9]*/exe; do
  target=$(readlink "$exe" 2> /dev/null) || continue
  case "$target" in
    "$build"/*/com.dorvanest.mivo.filter | "$build"/*/com.dorvanest.mivo.filter" (deleted)")
      pid=${exe#/proc/}
      pid=${pid%/exe}
      echo "left behind: filter program (pid $pid): $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)"
      found=1
      ;;
  esac
done
if [ "$(id -u)" = 0 ]; then
  for save in iptables-save ip6tables-save; do
    command -v "$save" > /dev/null || continue
    if chains=$("$save" 2> /dev/null | grep -E '^:MIVO_FILTER_'); then
      echo "left behind in the host's packet filter ($save):"
      echo "$chains"
      found=1
    fi
  done
fi
if [ "$found" = 0 ]; then
  echo "nothing left behind"
fi
exit "$found"
