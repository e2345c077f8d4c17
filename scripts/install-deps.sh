#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, run the
# demo and run the benchmarks. Safe to run again: apt-get skips what is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  ccache mold   # the compiler cache shared by every build, and a fast linker
  qt6-base-dev qt6-serialport-dev libqscintilla2-qt6-dev
  libcpp-httplib-dev
  # Records: the transfer journal, the program history, MQTT (and the
  # broker and clients the tests start).
  libsqlite3-dev sqlite3 libgit2-dev libmosquitto-dev mosquitto mosquitto-clients
  liblua5.4-dev lua5.4
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  socat curl wrk ser2net
  xvfb xauth imagemagick chromium
  poppler-utils
  dpkg-dev lintian systemd
  locales
  dbus libglib2.0-bin systemd   # session bus, gdbus and busctl for the automation tests
  # The spreadsheet link of scripts and its tests: a headless Calc and the
  # UNO module of the system's Python.
  libreoffice-calc-nogui python3-uno
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
