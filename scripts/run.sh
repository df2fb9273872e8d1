#!/usr/bin/env bash
# Installs what is missing, builds Mivo, installs the bundle into /Applications/Mivo.app with its
# desktop entry and the mivo:// URL scheme, and starts it as the desktop user, apart from the terminal
# (closing the terminal leaves it running).
#
# Works as root (for example under sudo) and as the desktop user (then sudo is used only for the
# install steps). The application itself always runs as the desktop user, never as root; root
# starts it as that user with runuser, without sudo. Without a
# graphical session it says so and renders the application's screens to images instead.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIVO_BUILD_TESTS=OFF \
  -DMIVO_BUILD_BENCH=OFF > /dev/null
cmake --build build/release -j "$(nproc)"

# Install into a fresh folder and swap it in, so that every file (the program included) is a new
# file: a running always-running copy notices and restarts into the new one.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
# Stripped: the installed programs carry no symbols or debug information.
cmake --install build/release --prefix "$stage" --strip > /dev/null
$SUDO mkdir -p /Applications
$SUDO rm -rf /Applications/Mivo.app.new /Applications/Mivo.app.old
$SUDO cp -a "$stage/Mivo.app" /Applications/Mivo.app.new
$SUDO chown -R root:root /Applications/Mivo.app.new
if [ -e /Applications/Mivo.app ]; then
  $SUDO mv /Applications/Mivo.app /Applications/Mivo.app.old
fi
$SUDO mv /Applications/Mivo.app.new /Applications/Mivo.app
$SUDO rm -rf /Applications/Mivo.app.old

# The content filter runs as a system service; its unit and polkit action come with the bundle.
$SUDO /Applications/Mivo.app/Contents/Resources/install-filter-service

# The desktop entry: Mivo in the menus, and the handler of mivo:// URLs.
$SUDO install -D -m 0644 /Applications/Mivo.app/Contents/Resources/com.dorvanest.mivo.desktop \
  /usr/share/applications/com.dorvanest.mivo.desktop
if command -v update-desktop-database > /dev/null; then
  $SUDO update-desktop-database -q /usr/share/applications || true
fi

program=/Applications/Mivo.app/Contents/MacOS/Mivo

# The desktop user (see scripts/desktop-user.sh): this user, the one who ran sudo, or, for root,
# the owner of the display's socket or of the active graphical login session.
source scripts/desktop-user.sh
user="$(mivo_desktop_user || true)"
as_user() { mivo_as_user "$user" "$@"; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical session (DISPLAY and WAYLAND_DISPLAY are not set): Mivo is installed in /Applications/Mivo.app; rendering its screens instead."
  # Snapshot mode is a one-shot rendering, not the application: it runs as whoever runs this.
  if [ -n "$user" ]; then
    as_user env QT_QPA_PLATFORM=offscreen "$program" --snapshot || true
  else
    env QT_QPA_PLATFORM=offscreen "$program" --snapshot || true
  fi
  home="$(getent passwd "${user:-$(id -un)}" | cut -d: -f6)"
  folder="${XDG_DATA_HOME:-$home/.local/share}/Mivo/snapshots"
  if [ -d "$folder" ] && [ -n "$(ls -A "$folder" 2> /dev/null)" ]; then
    echo "Snapshots: $folder"
  fi
  exit 0
fi

if [ -z "$user" ]; then
  echo "Mivo is installed in /Applications/Mivo.app, but no desktop user was found for this display" \
    "(DISPLAY=${DISPLAY:-}, WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-}): neither its socket nor an active graphical" \
    "login session belongs to a user other than root. Mivo never runs as root: run this from your desktop" \
    "session, as yourself or with sudo." >&2
  exit 1
fi

# mivo:// URLs open Mivo for this user.
if ! command -v xdg-mime > /dev/null; then
  echo "Could not register mivo:// links: xdg-mime (package xdg-utils) is missing." >&2
elif ! as_user xdg-mime default com.dorvanest.mivo.desktop x-scheme-handler/mivo; then
  echo "Could not register mivo:// links for $user (xdg-mime failed); Mivo runs, but links to it will not open it." >&2
fi

# A copy opened by hand: it registers the always-running copy (a systemd user unit), starts it and
# hands over; without a systemd user instance it stays running as the tray application itself.
# Either way it runs away from this terminal (scripts/start-mivo.sh): closing the terminal leaves
# Mivo running. Started only once it answers; a copy that ended at once shows what it wrote.
source scripts/start-mivo.sh
as_user_run() {
  as_user bash -c "$(declare -p MIVO_OUTPUT_LIMIT MIVO_OUTPUT_KEEP; declare -f mivo_output_log mivo_trim_output \
    mivo_session_of mivo_answers_on_channel mivo_start_detached); \"\$@\"" bash "$@"
}
output="$(as_user_run mivo_output_log)"
if ! as_user_run mivo_start_detached "$program" "$@"; then
  echo "Mivo is installed in /Applications/Mivo.app, but it did not start (see above; its output: $output)." >&2
  exit 1
fi
start=/Applications/Mivo.app/Contents/Resources/start-mivo.sh
echo "Mivo started as $user, apart from this terminal: closing the terminal leaves it running. Its output: $output"
if as_user systemctl --user show-environment > /dev/null 2>&1; then
  echo "It hands over to its systemd user unit com.dorvanest.mivo.agent.service, which starts it with each" \
    "login (its output: journalctl --user -u com.dorvanest.mivo.agent.service)." \
    "To quit Mivo: systemctl --user stop com.dorvanest.mivo.agent.service"
else
  echo "There is no systemd user instance here, so nothing starts Mivo at login: start it again from the menus" \
    "or with $start (apart from the terminal, as here). To quit Mivo: pkill -TERM -u $user -x Mivo (a running" \
    "session is kept and resumes at the next start; a test session ends there)."
fi
