#!/usr/bin/env bash
# Runs one test executable (or one of its cases) with a registry folder of its own,
# removed afterwards. The folder is on /dev/shm when there is one: every registry change
# is flushed to its file, and a flush to a disk costs each test case far more than the
# case itself.
set -u
base=${HARMOLITH_TEST_REGISTRY_BASE:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/harmolith-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export VORNWERK_REGISTRY_DIR="$dir/registry"
mkdir -p "$VORNWERK_REGISTRY_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$@"
