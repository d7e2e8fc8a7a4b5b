#!/usr/bin/env bash
# Runs one test executable with a registry folder of its own, removed afterwards.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/harmolith-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export VORNWERK_REGISTRY_DIR="$dir/registry"
mkdir -p "$VORNWERK_REGISTRY_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$@"
