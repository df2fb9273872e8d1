#!/usr/bin/env bash
# The application's own figures, measured on the real program: time from start to the
# end-of-set-up log line ("Mivo … started from …"), resident memory after 60 s idle without a
# session and during a test session, and CPU over 5 minutes idle.
#
#   bash bench/app_startup.sh [build folder]        (default build/dev; takes about 7 minutes)
#
# Runs the agent copy (MIVO_AGENT=1) in a temporary home. Without a display it starts Xvfb, and
# trayer as the system tray, when they are installed; else it uses the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
program="$build/Mivo.app/Contents/MacOS/Mivo"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
idle_cpu_seconds="${MIVO_BENCH_IDLE:-300}"

home="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"

platform=xcb
if [ -z "${DISPLAY:-}" ]; then
  if command -v Xvfb > /dev/null; then
    n=$((150 + $$ % 50))
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 & pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 100); do xdpyinfo > /dev/null 2>&1 && break; [ -S "/tmp/.X11-unix/X$n" ] && sleep 0.2 && break; sleep 0.05; done
    if command -v trayer > /dev/null; then
      trayer --edge top --align right --widthtype request --height 24 > /dev/null 2>&1 & pids+=($!)
      sleep 1
    fi
  else
    platform=offscreen
  fi
fi

export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache"
export MIVO_AGENT=1 MIVO_BUNDLE_PATH=/Applications/Mivo.app QT_QPA_PLATFORM="$platform"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
log="$home/data/Mivo/mivo-app.log"
# The everyday launch: a user who has finished the first-run setup (its window, with its
# animations and its 1 s poll, is not part of the idle figures).
mkdir -p "$home/data/Mivo" && : > "$home/data/Mivo/onboarded"

ready_ms() {
  local start end
  start=$(date +%s%N)
  "$program" > /dev/null 2>&1 & local pid=$!
  until grep -q " started from " "$log" 2> /dev/null; do sleep 0.001; done
  end=$(date +%s%N)
  echo "$pid $(( (end - start) / 1000000 ))"
}

# Start-up, five times (the first one also creates the data folder).
times=()
for run in 1 2 3 4 5 6; do
  rm -f "$log"
  read -r pid ms < <(ready_ms)
  kill "$pid"; wait "$pid" 2> /dev/null || true
  [ "$run" -gt 1 ] && times+=("$ms")
done
mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
echo "start to ready: median ${sorted[2]} ms (min ${sorted[0]}, max ${sorted[4]}), platform $platform"

rm -f "$log"
read -r pid ms < <(ready_ms)
pids+=("$pid")
rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$1/status"; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sleep 60
echo "resident after 60 s idle: $(rss "$pid") MB"
before=$(ticks "$pid")
sleep "$idle_cpu_seconds"
after=$(ticks "$pid")
hz=$(getconf CLK_TCK)
echo "CPU idle over $idle_cpu_seconds s: $(awk -v d=$((after - before)) -v hz="$hz" -v s="$idle_cpu_seconds" 'BEGIN {printf "%.3f", 100 * d / hz / s}') % of one core"

# A test session, started through the running copy.
"$program" "mivo://test?minutes=10&sites=example.com" > /dev/null 2>&1 || true
sleep 30
grep -q "session " "$log" || echo "(the session did not start)"
echo "resident during a session (30 s in): $(rss "$pid") MB"
"$program" "mivo://test-end" > /dev/null 2>&1 || true
