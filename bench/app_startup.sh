#!/usr/bin/env bash
# The application's own figures, measured on the real program as a user meets it, side by side
# with native tray applications from Debian (each in the same run, on the same X server and tray):
#   - start to tray icon: from starting the program until the tray takes its icon in (median of 5
#     starts after one warm-up; the starts of the programs take turns), seen by an observer that
#     sleeps until then when the benchmarks are built (bench/traywait.cpp), else by looking every
#     2 ms;
#   - resident memory after 60 s idle;
#   - CPU over 120 s idle, in % of one core, and wake-ups a second (context switches), for Mivo
#     also with the filter service running (and for that service);
# then, for Mivo alone, the start to its end-of-set-up log line and the resident memory during a
# test session.
#
#   bash bench/app_startup.sh [build folder] [other Mivo program...]
#        (default build/dev; takes about 10 minutes)
#
# Every further argument is another Mivo program measured in the same run (for example the one
# built from an older commit). Peers are measured when installed: qlipper (Qt), parcellite (GTK)
# and copyq (Qt); MIVO_BENCH_PEERS="name ..." picks others, MIVO_BENCH_IDLE the idle seconds. A
# build folder with the benchmarks adds "Qt-floor", a Qt program that only shows the tray icon.
# Each program runs in its own temporary home. Needs Xvfb, trayer and xwininfo (packages xvfb,
# trayer, x11-utils) unless DISPLAY names a desktop with a tray; without them only the log-line
# time and memory are measured, on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
program="$build/Mivo.app/Contents/MacOS/Mivo"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
extra=("${@:2}")
idle_cpu_seconds="${MIVO_BENCH_IDLE:-120}"
peers_wanted="${MIVO_BENCH_PEERS:-qlipper parcellite copyq}"

work="$(mktemp -d)"
# The runtime folders are in memory, as a login's XDG_RUNTIME_DIR (/run/user/…) is.
runtimes="$(mktemp -d -p /dev/shm 2> /dev/null || mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work" "$runtimes"
}
trap cleanup EXIT

platform=xcb
tray=""
if [ -z "${DISPLAY:-}" ]; then
  if command -v Xvfb > /dev/null && command -v trayer > /dev/null && command -v xwininfo > /dev/null; then
    n=$((150 + $$ % 50))
    Xvfb ":$n" -noreset -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 & pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 200); do xwininfo -root > /dev/null 2>&1 && break; sleep 0.05; done
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true > /dev/null 2>&1 & pids+=($!)
    # (A loaded machine may take a while to start the tray.)
    for _ in $(seq 600); do
      tray="$(xwininfo -root -tree 2> /dev/null | awk '/"panel"/ {print $1; exit}')"
      [ -n "$tray" ] && break
      sleep 0.05
    done
  else
    platform=offscreen
  fi
else
  tray="$(xwininfo -root -tree 2> /dev/null | awk '/"panel"/ {print $1; exit}')" || true
fi
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# Programs: "name|command". Mivo runs as the always-running copy of a user who finished setup.
programs=("Mivo|$program")
i=0
for other in "${extra[@]}"; do
  i=$((i + 1))
  [ -x "$other" ] && programs+=("Mivo-$i|$other")
done
# The floor: a Qt program that only shows the tray icon, through Mivo's tray code (built with the
# benchmarks, -DMIVO_BUILD_BENCH=ON).
if [ -n "$tray" ] && [ -x "$build/bench/mivo_trayfloor" ]; then
  programs+=("Qt-floor|$build/bench/mivo_trayfloor")
fi
if [ -n "$tray" ]; then
  for peer in $peers_wanted; do
    command -v "$peer" > /dev/null && programs+=("$peer|$(command -v "$peer")")
  done
fi

# A home's runtime folder.
runtime_of() { echo "$runtimes/$(basename "$1")"; }
# A fresh home for a program; prints its folder.
home_for() {
  local home="$work/$1-$2"
  rm -rf "$home"
  rm -rf "$(runtime_of "$home")"
  mkdir -p "$(runtime_of "$home")" "$home/data/Mivo" "$home/config" && chmod 700 "$(runtime_of "$home")"
  : > "$home/data/Mivo/onboarded"
  # The block list the setup saved (else the first start writes the default one, waiting for the disk).
  echo '{"apps":[],"minutes":50,"sites":["youtube.com","reddit.com","x.com"]}' > "$home/data/Mivo/prefs.json"
  echo "$home"
}
# Runs a program in its home, in the background; prints its process number. launch_env holds
# further variables for it.
launch_env=()
launch() {
  local home="$1" command="$2"
  env "${launch_env[@]}" HOME="$home" XDG_RUNTIME_DIR="$(runtime_of "$home")" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
    MIVO_AGENT=1 MIVO_BUNDLE_PATH=/Applications/Mivo.app QT_QPA_PLATFORM="$platform" \
    "$command" > /dev/null 2>&1 < /dev/null &
  echo $!
}
# (Without a tray there are no icons: xwininfo without a window would wait for a click.)
icons() { [ -n "$tray" ] || { echo 0; return; }; xwininfo -tree -id "$tray" 2> /dev/null | grep -c '^ *0x' || true; }
stop() { kill "$1" 2> /dev/null || true; wait "$1" 2> /dev/null || true; }

# Start to tray icon (or, without a tray, Mivo's end-of-set-up log line), in ms.
# With the benchmarks built, an observer that sleeps until the tray takes a window in
# (bench/traywait.cpp) times it: looking every 2 ms (xwininfo) would take the processor from the
# programs measured, most from those that go on working once their icon is up.
observer="$build/bench/mivo_traywait"
started_ms() {
  local name="$1" command="$2" home pid start end before watch fd observed
  home="$(home_for "$name" start)"
  before=$(icons)
  if [ -n "$tray" ] && [ -x "$observer" ]; then
    watch="$work/watch"
    rm -f "$watch" && mkfifo "$watch"
    "$observer" "$tray" > "$watch" &
    observed=$!
    exec {fd}< "$watch"
    read -r -t 30 _ <&"$fd" || true
    start=$(date +%s%N)
    pid=$(launch "$home" "$command")
    read -r -t 30 end <&"$fd" || end=$(date +%s%N)
    exec {fd}<&-
    kill "$observed" 2> /dev/null || true
    wait "$observed" 2> /dev/null || true
  elif [ -n "$tray" ]; then
    start=$(date +%s%N)
    pid=$(launch "$home" "$command")
    for _ in $(seq 20000); do [ "$(icons)" -gt "$before" ] && break; sleep 0.002; done
    end=$(date +%s%N)
  else
    start=$(date +%s%N)
    pid=$(launch "$home" "$command")
    until grep -q " started from " "$home/data/Mivo/mivo-app.log" 2> /dev/null; do sleep 0.001; done
    end=$(date +%s%N)
  fi
  stop "$pid"
  # The icon goes with its program.
  for _ in $(seq 500); do [ "$(icons)" -le "$before" ] && break; sleep 0.01; done
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)] " (min " v[1] ", max " v[NR] ")"}'; }

declare -A times
for run in 1 2 3 4 5 6; do
  for entry in "${programs[@]}"; do
    name="${entry%%|*}"
    ms=$(started_ms "$name" "${entry#*|}")
    [ "$run" -gt 1 ] && times[$name]+="$ms "
  done
done
what="start to tray icon"
[ -n "$tray" ] || what="start to the end-of-set-up log line"
echo "platform $platform; $what, median of 5 in ms:"
for entry in "${programs[@]}"; do
  name="${entry%%|*}"
  # shellcheck disable=SC2086
  printf '  %-12s %s\n' "$name" "$(median ${times[$name]})"
done

# Mivo's own end-of-set-up log line, for comparison with earlier figures.
if [ -n "$tray" ]; then
  for entry in "${programs[@]}"; do
    name="${entry%%|*}"
    case "$name" in Mivo*) ;; *) continue ;; esac
    ready=()
    for run in 1 2 3 4 5 6; do
      home="$(home_for "$name" ready)"
      start=$(date +%s%N)
      pid=$(launch "$home" "${entry#*|}")
      until grep -q " started from " "$home/data/Mivo/mivo-app.log" 2> /dev/null; do sleep 0.001; done
      end=$(date +%s%N)
      stop "$pid"
      [ "$run" -gt 1 ] && ready+=($(((end - start) / 1000000)))
    done
    printf '  %-12s start to the end-of-set-up log line: %s ms\n' "$name" "$(median "${ready[@]}")"
  done
fi

# All of them at once, idle; and, when the build has the filter program and the bench runs as root,
# Mivo once more with the filter running as its service (with its packet rules, in a network
# namespace of its own, so that the machine's connections are left alone; on a socket of its own)
# and the filter program itself.
declare -A running
idle_names=()
for entry in "${programs[@]}"; do
  name="${entry%%|*}"
  running[$name]=$(launch "$(home_for "$name" idle)" "${entry#*|}")
  pids+=("${running[$name]}")
  idle_names+=("$name")
done
filter="$build/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter"
if [ -x "$filter" ] && [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null; then
  mkdir -p "$work/netext"
  unshare -n "$filter" --config-dir "$work/netext" --socket "$work/filter.sock" --identifier com.dorvanest.mivo.filter \
    --kernel > /dev/null 2>&1 < /dev/null &
  running[filter]=$!
  pids+=($!)
  for _ in $(seq 500); do [ -S "$work/filter.sock" ] && break; sleep 0.01; done
  launch_env=(MIVO_NETEXT_DIR="$work/netext" MIVO_FILTER_SOCKET="$work/filter.sock")
  running[Mivo+filter]=$(launch "$(home_for Mivo+filter idle)" "$program")
  launch_env=()
  pids+=("${running[Mivo+filter]}")
  idle_names+=(Mivo+filter filter)
fi
rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$1/status"; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { awk '/ctxt_switches/ {s += $2} END {print s}' /proc/"$1"/task/*/status; }
sleep 60
declare -A t0 s0
for name in "${idle_names[@]}"; do
  pid=${running[$name]}
  printf '  %-12s resident after 60 s idle: %s MB\n' "$name" "$(rss "$pid")"
  t0[$name]=$(ticks "$pid")
  s0[$name]=$(switches "$pid")
done
sleep "$idle_cpu_seconds"
hz=$(getconf CLK_TCK)
for name in "${idle_names[@]}"; do
  pid=${running[$name]}
  printf '  %-12s idle over %s s: CPU %s %% of one core, %s wake-ups a second\n' "$name" "$idle_cpu_seconds" \
    "$(awk -v d=$(($(ticks "$pid") - t0[$name])) -v hz="$hz" -v s="$idle_cpu_seconds" 'BEGIN {printf "%.3f", 100 * d / hz / s}')" \
    "$(awk -v d=$(($(switches "$pid") - s0[$name])) -v s="$idle_cpu_seconds" 'BEGIN {printf "%.1f", d / s}')"
done

if [ -n "${running[filter]:-}" ] && ! grep -q "filter: activation finished" "$work/Mivo+filter-idle/data/Mivo/mivo-app.log"; then
  echo "  (Mivo+filter did not reach the filter service)"
fi

# A test session in the first Mivo, started through the running copy.
home="$work/Mivo-idle"
pid=${running[Mivo]}
env HOME="$home" XDG_RUNTIME_DIR="$(runtime_of "$home")" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  QT_QPA_PLATFORM="$platform" MIVO_BUNDLE_PATH=/Applications/Mivo.app \
  "$program" "mivo://test?minutes=10&sites=example.com" > /dev/null 2>&1 || true
sleep 30
grep -q "session " "$home/data/Mivo/mivo-app.log" || echo "(the session did not start)"
echo "  Mivo resident during a session (30 s in): $(rss "$pid") MB"
env HOME="$home" XDG_RUNTIME_DIR="$(runtime_of "$home")" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  QT_QPA_PLATFORM="$platform" MIVO_BUNDLE_PATH=/Applications/Mivo.app \
  "$program" "mivo://test-end" > /dev/null 2>&1 || true
