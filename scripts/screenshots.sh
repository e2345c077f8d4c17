#!/usr/bin/env bash
# Screenshots of the real window under Xvfb at 1280x800 from a copy of the
# demo data folder: dnc-sim plays the first machine's control on a
# pseudo-terminal and asks for a longer program, which the server is sending
# when the picture is taken (multi-machine and single-machine mode); a third
# picture shows a program in the editor of a machine without auto-serve, in
# the colours of the address rules.
# Usage: scripts/screenshots.sh [output-folder] (default /tmp/dnc-screenshots)
# Needs a build in build/ and the packages xvfb, xauth and imagemagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/dnc-screenshots}
mkdir -p "$out"
server="$root/build/src/app/dncserver"
sim="$root/build/tools/dnc-sim/dnc-sim"
for tool in "$server" "$sim"; do
  [ -x "$tool" ] || { echo "screenshots: $tool is missing; build first (scripts/build.sh)" >&2; exit 2; }
done

# A program long enough to be caught in the middle of its send.
program() {
  echo "%"
  echo "O2000 (POCKET 80X60 DEPTH 6)"
  echo "G21 G90 G17 G40 G49 G80"
  echo "T2 M6 (10MM END MILL)"
  echo "S2400 M3"
  echo "G0 X0. Y0."
  echo "G43 H2 Z5. M8"
  local n=0 z
  for z in 1 2 3 4 5 6; do
    echo "G1 Z-$z. F120."
    for y in $(seq 0 4 60); do
      n=$((n + 1))
      echo "X80. Y$y. F600."
      echo "X0."
    done
  done
  echo "G0 Z25. M9"
  echo "M5"
  echo "M30"
  echo "%"
}

# One shot: $1 picture name, $2 MultiServer value, $3 seconds to wait,
# then the server's arguments ("@DATA@" stands for the shot's data folder).
shoot() {
  local name=$1 multi=$2 wait_s=$3
  shift 3
  local data runtime
  data=$(mktemp -d /tmp/dnc-shot.XXXXXX)
  runtime=$(mktemp -d /tmp/dnc-shot-run.XXXXXX)
  cp -r "$root/demo/data/." "$data/"
  program > "$data/O2000.nc"
  cat > "$data/DNC.ini" <<INI
[DUREravur]
MultiServer=$multi
MultiInstance=1
MachineFileTab=0
Com1=$data/ttyMILL
Com2=$data/ttyLATHE
Com3=/nonexistent/ttyROUTER
UseColorHighlight=1
Address1=X
Color1=clRed
Address2=Y
Color2=clBlue
Address3=Z
Color3=clFuchsia
Address4=F
Color4=clFuchsia
Address5=T
Color5=clBlue
Bold5=1
CommentColor=clBlue
CommentBackColor=clYellow
[Dirs]
Dir1=Demo programs,$data/
[Mill 1]
CommPort=1
CommBaudRate=2400
CommParity=NONE
CommDataBits=8
CommStopBits=1
CommHandshake=0
PunchType=1
EOB=0
WaitForSignal=1
AutoServe=1
DefaultExt=.nc
DefaultDir=$data/
DefaultSaveDir=$data/
SendChar20=1
EndChar20=1
EndSecondPercent=1
FilterFiles=1
[Lathe 2]
CommPort=2
CommBaudRate=9600
CommParity=NONE
CommDataBits=8
CommStopBits=1
CommHandshake=0
PunchType=1
EOB=0
DefaultExt=.nc
DefaultDir=$data/
[Router 3]
CommPort=3
CommBaudRate=9600
DefaultExt=.nc
DefaultDir=$data/
INI
  XDG_RUNTIME_DIR=$runtime xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    data=$1; sim=$2; server=$3; shot=$4; wait_s=$5
    shift 5
    "$sim" --link "$data/ttyMILL" --baud 2400 --buffer 256 --idle 4000 --timeout 60 \
      --output "$data/received-by-mill.nc" \
      --sleep 2500 --send-text "%\n(G*O2000)\n%\n\x14" --sleep 300 --dc1 >"$data/sim-mill.txt" 2>&1 &
    "$sim" --link "$data/ttyLATHE" --baud 9600 --idle 60000 --timeout 60 >"$data/sim-lathe.txt" 2>&1 &
    for _ in $(seq 50); do [ -e "$data/ttyMILL" ] && [ -e "$data/ttyLATHE" ] && break; sleep 0.1; done
    args=()
    for a in "$@"; do args+=("${a//@DATA@/$data}"); done
    "$server" --data-dir "$data" "${args[@]}" >"$data/server.txt" 2>&1 &
    server_pid=$!
    sleep "$wait_s"
    import -window root "$shot"
    kill -TERM "$server_pid"; wait "$server_pid" || true
    kill $(jobs -p) 2>/dev/null || true
  ' _ "$data" "$sim" "$server" "$out/window-$name.png" "$wait_s" "$@"
  rm -rf "$runtime"
  echo "$out/window-$name.png (data: $data)"
}

shoot multi 1 9 "<Mill 1>"
shoot single 0 9 "<Mill 1>"
shoot colours 0 4 "<Lathe 2>" "@DATA@/O2000.nc"
