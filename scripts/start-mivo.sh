#!/usr/bin/env bash
# Starting Mivo from a terminal so that it outlives the terminal. Sourced by scripts/run.sh (and by
# its test), it defines functions only, which run as the desktop user. The bundle carries it as
# Contents/Resources/start-mivo.sh: run, it starts the bundle's program with its own arguments
# this way (the start command run.sh names, and the desktop entry's, which a mivo:// link opened
# from a terminal runs there).
#
# A program started from a terminal belongs to the terminal's session: closing the terminal sends
# it SIGHUP. mivo_start_detached starts it in a session of its own instead, with no controlling
# terminal, standard input from /dev/null and its standard output and error appended to
# mivo_output_log, and returns once the program is on its own and answers on its channel (it then
# goes on running whatever becomes of the terminal), or once it has ended.

# Where the started program's output goes: mivo-output.log in Mivo's data folder
# (${XDG_DATA_HOME:-~/.local/share}/Mivo, next to its own log mivo-app.log).
mivo_output_log() {
  printf '%s\n' "${XDG_DATA_HOME:-$HOME/.local/share}/Mivo/mivo-output.log"
}

# The output file is cut to its last MIVO_OUTPUT_KEEP bytes (whole lines) at a start that finds
# it larger than MIVO_OUTPUT_LIMIT bytes.
MIVO_OUTPUT_LIMIT=131072
MIVO_OUTPUT_KEEP=65536

# mivo_trim_output <file>: cut in place, so that a running copy that appends to it goes on
# appending to the same file.
mivo_trim_output() {
  local size kept
  size=$(stat -L -c %s -- "$1" 2> /dev/null) || return 0
  [ "$size" -gt "$MIVO_OUTPUT_LIMIT" ] || return 0
  kept=$(mktemp) || return 0
  # The first line kept may be cut: it goes.
  tail -c "$MIVO_OUTPUT_KEEP" -- "$1" | tail -n +2 > "$kept" && cat -- "$kept" > "$1"
  rm -f -- "$kept"
}

# The session a process belongs to (field 6 of /proc/<pid>/stat); fails when it is gone or has
# ended (a process that has ended and was not waited for yet is a zombie, Z).
mivo_session_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
  # The command name (field 2) is in parentheses and may hold spaces.
  set -- ${stat##*) }
  [ "$1" != Z ] || return 1
  printf '%s\n' "$4"
}

# Whether process <pid> listens on Mivo's channel, the local socket com.dorvanest.mivo.show (in
# the user's runtime folder, else com.dorvanest.mivo.show-<uid> in the temporary folder): a
# listening socket of that name (flags 00010000 in /proc/net/unix) that the process holds open.
# The path is the last column, split by awk where it holds spaces: its end is the last field.
mivo_answers_on_channel() {
  local inodes inode fd target
  inodes=$(awk 'NF >= 8 && $4 == "00010000" && ($NF ~ /\/com\.dorvanest\.mivo\.show$/ ||
                                                $NF ~ /\/com\.dorvanest\.mivo\.show-[0-9]+$/) { print $7 }' \
    /proc/net/unix 2> /dev/null) || return 1
  [ -n "$inodes" ] || return 1
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2> /dev/null) || continue
    for inode in $inodes; do
      [ "$target" = "socket:[$inode]" ] && return 0
    done
  done
  return 1
}

# mivo_start_detached <program> [arguments...]
# Returns 0 once the program runs in a session of its own and answers on its channel (or still
# runs there after 10 s, as one that cannot have the channel does), or once it has ended with
# status 0 (it handed over to the copy that runs, or to its systemd user unit). A program that
# ended otherwise: what it wrote is shown on standard error, and the status is 1.
mivo_start_detached() {
  local log pid session start status deadline
  log=$(mivo_output_log)
  mkdir -p -- "${log%/*}" || return 1
  # An output file that cannot be written to (a link to a folder that is gone, another user's
  # file) does not keep Mivo from starting: its output is not kept this time.
  if ! { : >> "$log"; } 2> /dev/null; then
    echo "Mivo's output cannot be written to $log: it is not kept this time." >&2
    log=/dev/null
  fi
  mivo_trim_output "$log"
  start=$(stat -L -c %s -- "$log" 2> /dev/null || echo 0)
  # Started from a script (no job control), the program is not a process group leader, so setsid
  # makes the new session in the program's own process, without starting another one. Its own
  # log lines (the category com.dorvanest.mivo.app) are in mivo-app.log already: they are not
  # written to its output a second time.
  QT_LOGGING_RULES="${QT_LOGGING_RULES:+$QT_LOGGING_RULES;}com.dorvanest.mivo.app.info=false" \
    setsid -- "$@" < /dev/null >> "$log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 10))
  # The shell's own word on a program that a signal ended goes nowhere (it may come at any command
  # once the program has ended): what is said here goes to standard error through 3.
  {
    while :; do
      if ! session=$(mivo_session_of "$pid"); then
        wait "$pid"
        status=$?
        [ "$status" -ne 0 ] || return 0
        echo "Mivo ended at once (status $status). What it wrote (in $log):" >&3
        tail -c +"$((start + 1))" -- "$log" | tail -n 20 >&3
        return 1
      fi
      # On its own (closing the terminal after this cannot reach it) and answering.
      [ "$session" = "$pid" ] && mivo_answers_on_channel "$pid" && return 0
      [ "$SECONDS" -lt "$deadline" ] || break
      sleep 0.05
    done
  } 3>&2 2> /dev/null
  [ "$session" = "$pid" ] && return 0
  echo "Mivo did not leave this terminal's session within 10 s; closing the terminal may end it." >&2
  return 1
}

# Run rather than sourced: the program of the bundle this file is in.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  mivo_start_detached "$(dirname -- "$(readlink -f -- "$0")")/../MacOS/Mivo" "$@"
  exit
fi
