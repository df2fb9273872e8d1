# Starting Mivo from a terminal so that it outlives the terminal. Sourced by scripts/run.sh (and by
# its test); defines functions only, which run as the desktop user.
#
# A program started from a terminal belongs to the terminal's session: closing the terminal sends
# it SIGHUP. mivo_start_detached starts it in a session of its own instead, with no controlling
# terminal, standard input from /dev/null and its standard output and error appended to
# mivo_output_log, and returns once the program is on its own (it then goes on running whatever
# becomes of the terminal).

# Where the started program's output goes: mivo-output.log in Mivo's data folder
# (${XDG_DATA_HOME:-~/.local/share}/Mivo, next to its own log mivo-app.log).
mivo_output_log() {
  printf '%s\n' "${XDG_DATA_HOME:-$HOME/.local/share}/Mivo/mivo-output.log"
}

# The session a process belongs to (field 6 of /proc/<pid>/stat); fails when it is gone.
mivo_session_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
  # The command name (field 2) is in parentheses and may hold spaces.
  set -- ${stat##*) }
  printf '%s\n' "$4"
}

# mivo_start_detached <program> [arguments...]
mivo_start_detached() {
  local log pid session
  log=$(mivo_output_log)
  mkdir -p -- "${log%/*}" || return 1
  # Started from a script (no job control), the program is not a process group leader, so setsid
  # makes the new session in the program's own process, without starting another one.
  setsid -- "$@" < /dev/null >> "$log" 2>&1 &
  pid=$!
  # Returns once the program has its session (or has ended already): closing the terminal right
  # after this returns cannot reach it.
  for _ in $(seq 200); do
    session=$(mivo_session_of "$pid") || return 0
    [ "$session" = "$pid" ] && return 0
    sleep 0.05
  done
  echo "Mivo did not leave this terminal's session within 10 s; closing the terminal may end it." >&2
  return 1
}
