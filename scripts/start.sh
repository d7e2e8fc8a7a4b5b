#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the editor.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${HARMOLITH_BUILD_DIR:-$top/build}
if [ -x "$build/editor/harmolith" ]; then
  exec "$build/editor/harmolith" "$@"
fi
echo "The editor was not built: see the build output above." >&2
exit 1
