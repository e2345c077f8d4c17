#!/usr/bin/env bash
# Builds the Debian package from a build folder (default: build/, built
# first if needed) and leaves the .deb in $DNC_PACKAGE_DIR (default:
# build-package/). Prints the path of the package.
# Usage: scripts/package.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
out=${DNC_PACKAGE_DIR:-"$root/build-package"}
DNC_TARGETS=package_contents "$root/scripts/build.sh" "$build" >/dev/null
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls -1t "$out"/dncserver_*.deb | head -n 1
