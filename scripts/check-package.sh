#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it:
#   1. lintian reports no error;
#   2. systemd-analyze verify accepts the service unit;
#   3. the packaged server, started the way the unit starts it (its
#      ExecStart line, with the package unpacked into a scratch root instead
#      of installed), serves a machine played by the packaged dnc-sim: a get
#      request for the example program O1000 is answered byte for byte.
# A check whose tool is missing (and cannot be installed) is skipped with a
# message saying so.
# Usage: scripts/check-package.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}

deb=$("$root/scripts/package.sh" "$build")
echo "package: $deb ($(du -h "$deb" | cut -f1))"
dpkg-deb --field "$deb" Package Version Depends | sed 's/^/  /'

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb"
  echo "lintian: no error"
else
  echo "lintian: SKIPPED (lintian is not installed)"
fi

scratch=$(mktemp -d /tmp/dnc-package.XXXXXX)
server_pid=
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$scratch/root"
unit="$scratch/root/lib/systemd/system/dncserver.service"

if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program path pointed at the unpacked one
  # (verify checks that the program exists).
  sed "s|/usr/bin/dncserver|$scratch/root/usr/bin/dncserver|" "$unit" > "$scratch/dncserver.service"
  systemd-analyze verify "$scratch/dncserver.service"
  echo "systemd-analyze verify: accepted"
else
  echo "systemd-analyze verify: SKIPPED (systemd is not installed)"
fi

# The unit's command, pointed at the unpacked package and a scratch data
# folder instead of /usr and /var/lib/dncserver.
data="$scratch/data"
mkdir -p "$data" "$scratch/run"
cp -r "$scratch/root/usr/share/dncserver/examples/." "$data/"
line="$data/ttyMILL"
sed -i "s|^\[DUREravur\]|[DUREravur]\nCom1=$line|" "$data/DNC.ini"
sed -i "s|^\[Mill 1\]|[Mill 1]\nDefaultDir=$data/\nDefaultSaveDir=$data/|" "$data/DNC.ini"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
command=${exec_start//\/usr\/bin\//$scratch/root/usr/bin/}
command=${command//\/var\/lib\/dncserver/$data}

"$scratch/root/usr/bin/dnc-sim" --link "$line" --baud 9600 --output "$scratch/received.nc" \
  --idle 5000 --timeout 60 --sleep 2000 --send-text '%\n(G*O1000)\n%\n\x14' --sleep 500 --dc1 \
  > "$scratch/dnc-sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$line" ] && break; sleep 0.1; done
(cd "$data" && XDG_RUNTIME_DIR="$scratch/run" exec $command) > "$scratch/server.txt" 2>&1 &
server_pid=$!
wait "$sim_pid" || true
sim_pid=
if cmp -s <(tr -d '\r' < "$data/O1000.nc"; printf '\x14') "$scratch/received.nc" ||
   cmp -s <(cat "$data/O1000.nc"; printf '\x14') "$scratch/received.nc"; then
  echo "packaged server: served O1000 to dnc-sim byte for byte"
else
  echo "packaged server: the machine did not receive O1000 as stored" >&2
  cat "$scratch/server.txt" "$scratch/dnc-sim.txt" >&2
  exit 1
fi
