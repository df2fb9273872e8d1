#!/usr/bin/env bash
# Installs what is missing, builds Mivo, installs the bundle into /Applications/Mivo.app and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_BUILD_TESTS=OFF \
  -DMIVO_BUILD_BENCH=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
cmake --install build/release --prefix /Applications > /dev/null
# The content filter runs as a system service; its unit and polkit action come with the bundle.
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO /Applications/Mivo.app/Contents/Resources/install-filter-service
exec /Applications/Mivo.app/Contents/MacOS/Mivo "$@"
