#!/usr/bin/env bash
# Runs every fuzz target in a build folder for a few seconds each, as many
# at once as there are cores.
# Usage: scripts/run-fuzzers.sh <build-dir> <seconds>
#
# A target starts from its seed inputs in tests/fuzz/corpus/<target>/ and
# from what earlier runs on this machine found ($DNC_FUZZ_CORPUS, default
# ~/.cache/norvex-fuzz/<target>/, outside the checkout): each run goes on
# where the last one stopped instead of starting from nothing. An input that
# crashes a target is kept in build-dir/fuzz-crashes/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-20}
kept=${DNC_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/norvex-fuzz}
crashes="$build/fuzz-crashes"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
mkdir -p "$crashes"

shopt -s nullglob
targets=()
for f in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in $build/tests/fuzz" >&2
  exit 1
fi

run_one() {
  local f=$1 name
  name=$(basename "$f")
  mkdir -p "$kept/$name"
  local seeds="$root/tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=
  if "$f" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$crashes/$name-" "$kept/$name" ${seeds:+"$seeds"} \
       > "$logs/$name.txt" 2>&1; then
    echo "-- $name: ${seconds}s, no crash ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.txt" | grep -o '[0-9]*$') runs, corpus $(ls "$kept/$name" | wc -l) inputs, $(grep -o 'cov: [0-9]*' "$logs/$name.txt" | tail -n 1))"
  else
    echo "-- $name: FAILED" >&2
    tail -n 40 "$logs/$name.txt" >&2
    return 1
  fi
}
export -f run_one
export root seconds kept crashes logs

printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {}
