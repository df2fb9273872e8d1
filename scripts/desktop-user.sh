# Which user's desktop this runs on, and running a command as that user. Sourced by scripts/run.sh
# (and by its test); defines functions only.
#
# mivo_desktop_user prints the desktop user and succeeds, or prints nothing and fails:
#   - not root: the user running this;
#   - root through sudo: the user who ran sudo (SUDO_USER), unless that is root;
#   - root otherwise: the owner of the display's X11 socket (/tmp/.X11-unix/X<n> for
#     DISPLAY=[host]:<n>[.<screen>]), else of the Wayland socket (WAYLAND_DISPLAY, under the
#     runtime folders /run/user/<uid>/ when not a path), else the user of the active graphical
#     login session (loginctl), preferring the one on this display. Root never counts.
# MIVO_X11_SOCKET_DIR and MIVO_RUNTIME_DIRS (a space-separated list of folders) point the lookups
# elsewhere, for tests.

# The owner of a socket, when it is a socket and the owner is not root.
mivo_socket_owner() {
  local socket=$1 owner
  [ -S "$socket" ] || return 1
  owner=$(stat -c %U -- "$socket" 2> /dev/null) || return 1
  [ -n "$owner" ] && [ "$owner" != root ] && [ "$owner" != UNKNOWN ] || return 1
  printf '%s\n' "$owner"
}

# The user of the active graphical login session, on this display when one is named.
mivo_session_user() {
  command -v loginctl > /dev/null 2>&1 || return 1
  local id rest key value name type active display fallback=""
  while read -r id rest; do
    [ -n "$id" ] || continue
    name="" type="" active="" display=""
    while IFS='=' read -r key value; do
      case "$key" in
        Name) name=$value ;;
        Type) type=$value ;;
        Active) active=$value ;;
        Display) display=$value ;;
      esac
    done < <(loginctl show-session "$id" -p Name -p Type -p Active -p Display 2> /dev/null)
    case "$type" in x11 | wayland | mir) ;; *) continue ;; esac
    [ "$active" = yes ] && [ -n "$name" ] && [ "$name" != root ] || continue
    if [ -n "${DISPLAY:-}" ] && [ "$display" = "$DISPLAY" ]; then
      printf '%s\n' "$name"
      return 0
    fi
    [ -n "$fallback" ] || fallback=$name
  done < <(loginctl list-sessions --no-legend 2> /dev/null)
  [ -n "$fallback" ] || return 1
  printf '%s\n' "$fallback"
}

mivo_desktop_user() {
  if [ "$(id -u)" -ne 0 ]; then
    id -un
    return 0
  fi
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    printf '%s\n' "$SUDO_USER"
    return 0
  fi
  if [ -n "${DISPLAY:-}" ]; then
    # [host]:<number>[.<screen>]
    local number=${DISPLAY##*:}
    number=${number%%.*}
    if [[ "$number" =~ ^[0-9]+$ ]] && mivo_socket_owner "${MIVO_X11_SOCKET_DIR:-/tmp/.X11-unix}/X$number"; then
      return 0
    fi
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    if [[ "$WAYLAND_DISPLAY" == /* ]]; then
      mivo_socket_owner "$WAYLAND_DISPLAY" && return 0
    else
      local folder
      for folder in ${MIVO_RUNTIME_DIRS:-${XDG_RUNTIME_DIR:-} /run/user/*}; do
        [ -n "$folder" ] || continue
        mivo_socket_owner "$folder/$WAYLAND_DISPLAY" && return 0
      done
    fi
  fi
  # Without a display named there is no graphical session to look for.
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || return 1
  mivo_session_user
}

# Runs a command as the user, in that user's session: directly when it is this user, else (as
# root) through runuser, which needs neither sudo nor a password.
mivo_as_user() {
  local user=$1
  shift
  if [ "$(id -un)" = "$user" ]; then
    "$@"
    return
  fi
  local uid home
  uid=$(id -u -- "$user") || return 1
  home=$(getent passwd "$user" | cut -d: -f6)
  runuser -u "$user" -- env HOME="$home" USER="$user" LOGNAME="$user" \
    ${DISPLAY:+DISPLAY="$DISPLAY"} \
    ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY="$WAYLAND_DISPLAY"} \
    ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    XDG_RUNTIME_DIR="/run/user/$uid" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" \
    "$@"
}
