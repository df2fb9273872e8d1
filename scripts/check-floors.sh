#!/usr/bin/env bash
# Checks that every folder is a floor: a C++ file under app/ or filter/ includes only headers of
# its own floor or of floors below it, and a QML file imports only modules of its own floor or
# below. Prints each include or import that reaches up, and exits 1 when there is one.
#
#   bash scripts/check-floors.sh [source tree]     (default: this checkout)
#
# The floors, from the bottom up (one per line; folders on one line are one floor).
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
floors=(
  "platform"
  "core filter"
  "look"
  "leagues"
  "phonesync"
  "setup"
  "panel"
  "mainwindow"
  "application"
)
declare -A rank
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do rank[$folder]=$i; done
done
# QML modules and the folders that hold them.
declare -A module=([Look]=look [Leagues]=leagues [Setup]=setup [Panel]=panel [MainWindow]=mainwindow)

status=0
cd "$root"
# Every include of a project header and every import of a project module, as "file:line:text".
while IFS= read -r line; do
  file="${line%%:*}"
  rest="${line#*:}"
  number="${rest%%:*}"
  text="${rest#*:}"
  own="${file#app/}"
  own="${own%%/*}"
  [ -n "${rank[$own]:-}" ] || continue
  target=""
  if [[ "$text" =~ ^[[:space:]]*#include[[:space:]]+\"([a-z]+)/ ]]; then
    target="${BASH_REMATCH[1]}"
  elif [[ "$text" =~ ^[[:space:]]*import[[:space:]]+Mivo\.([A-Za-z]+) ]]; then
    target="${module[${BASH_REMATCH[1]}]:-}"
  fi
  [ -n "$target" ] && [ -n "${rank[$target]:-}" ] || continue
  if (( rank[$target] > rank[$own] )); then
    echo "$file:$number: $own reaches up to $target: ${text#"${text%%[![:space:]]*}"}"
    status=1
  fi
done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.qml' \
           '^[[:space:]]*(#include[[:space:]]+"[a-z]+/|import[[:space:]]+Mivo\.)' app filter 2> /dev/null | sort)
exit "$status"
