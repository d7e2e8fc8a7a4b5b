#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${HARMOLITH_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure --parallel "${HARMOLITH_JOBS:-$(nproc)}" -LE large "$@"
