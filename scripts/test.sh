#!/usr/bin/env bash
# Installs what is needed, builds, and runs every check, one stage at a time:
#   1. the normal build, and every test through CTest;
#   2. the Debian package, built from the normal build and checked (lintian,
#      systemd-analyze verify, the packaged server serving a dnc-sim machine);
#   3. a ThreadSanitizer build of the suites whose code runs threads of its
#      own (label "concurrency": everything but the pure NC text functions),
#      and those suites under it (Qt's and cpp-httplib's own code, which the
#      tool cannot see into, is suppressed in tests/tsan.supp);
#   4. every libFuzzer target (clang, AddressSanitizer+UBSan) for a short run
#      from its seed inputs in tests/fuzz/corpus/.
# At its end (also when a stage fails) it prints each stage's wall time.
# Builds go through ccache when it is installed (scripts/build.sh), so a
# second run of the same commit compiles nothing again.
#
# DNC_TEST_JOBS sets how many tests run at once (default: three per core;
# the tests mostly wait on pseudo-terminals and timers, and the few that
# measure time are kept apart by CTest resource locks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cores=$(nproc)
test_jobs=${DNC_TEST_JOBS:-$((cores * 3))}

stage_names=()
stage_times=()
stage_results=()
started=$SECONDS

summary() {
  local i
  echo
  echo "== stage times =="
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %4d:%02d  %s\n' "${stage_names[$i]}" $((stage_times[i] / 60)) \
      $((stage_times[i] % 60)) "${stage_results[$i]}"
  done
  local total=$((SECONDS - started))
  printf '  %-28s %4d:%02d\n' "total" $((total / 60)) $((total % 60))
}
trap summary EXIT

# stage <name> <command...>: runs one command as a timed stage; a failing
# stage ends the run with its exit code.
stage() {
  local name=$1
  shift
  echo "== $name =="
  local t0=$SECONDS rc=0
  "$@" || rc=$?
  stage_names+=("$name")
  stage_times+=($((SECONDS - t0)))
  if [ "$rc" -eq 0 ]; then
    stage_results+=("passed")
  else
    stage_results+=("FAILED (exit $rc)")
    exit "$rc"
  fi
}

stage "install packages" "$root/scripts/install-deps.sh"

stage "build" "$root/scripts/build.sh" "$root/build"
stage "tests" ctest --test-dir "$root/build" --output-on-failure -j"$test_jobs"

stage "package check" "$root/scripts/check-package.sh" "$root/build"

stage "build ThreadSanitizer" env DNC_TARGETS=tests_concurrency "$root/scripts/build.sh" \
  "$root/build-tsan" -DDNC_SANITIZE_THREAD=ON -DDNC_BUILD_BENCH=OFF
stage "tests ThreadSanitizer" env \
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -L concurrency -j"$test_jobs"

stage "build fuzz targets" env CC=clang CXX=clang++ DNC_TARGETS=fuzzers "$root/scripts/build.sh" \
  "$root/build-fuzz" -DDNC_FUZZ=ON -DDNC_SANITIZE_ADDRESS=ON -DDNC_BUILD_BENCH=OFF \
  -DDNC_BUILD_TESTS=OFF
stage "fuzzing" "$root/scripts/run-fuzzers.sh" "$root/build-fuzz" "${DNC_FUZZ_SECONDS:-20}"
