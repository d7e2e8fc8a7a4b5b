#!/usr/bin/env bash
# Configures and builds the whole suite into build/ (or $HARMOLITH_BUILD_DIR), or only
# $HARMOLITH_BUILD_TARGET and what it needs. HARMOLITH_WERROR=ON makes warnings errors; the
# build folder keeps the choice until it is given again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HARMOLITH_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${HARMOLITH_BUILD_TYPE:-RelWithDebInfo} \
  ${HARMOLITH_WERROR:+-DHARMOLITH_WERROR=$HARMOLITH_WERROR} "$@" >/dev/null
cmake --build "$build" --parallel "${HARMOLITH_JOBS:-$(nproc)}" ${HARMOLITH_BUILD_TARGET:+--target "$HARMOLITH_BUILD_TARGET"}
