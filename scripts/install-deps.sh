#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Mivo need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git ccache lld
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-svg-dev qt6-tools-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-shapes
  qml6-module-qtqml-workerscript
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring qt6-httpserver-dev qt6-websockets-dev libudev-dev libxss-dev libx11-dev libxcb1-dev
  libnetfilter-queue-dev iptables nftables iproute2 pkexec
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-symbola
  xvfb trayer xdotool openbox dbus
  xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
