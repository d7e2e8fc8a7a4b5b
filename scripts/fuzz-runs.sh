#!/usr/bin/env bash
# Long libFuzzer runs of every fuzz target of a fuzz build (fuzz/README.md): each target for
# $HARMOLITH_FUZZ_SECONDS (600) seconds, $HARMOLITH_FUZZ_PARALLEL (3) at a time, on a fresh
# working corpus beside its checked-in seeds, with its registry folder of its own. Prints one
# row per target for the README's table: executions, the last coverage (cov) and features
# (ft) libFuzzer printed, and what it found. Logs and any crash inputs stay in the folder it
# names at the start.
#   scripts/fuzz-runs.sh [build-fuzz] [target-name-regex]
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-fuzz}" && pwd)
filter=${2:-.}
seconds=${HARMOLITH_FUZZ_SECONDS:-600}
parallel=${HARMOLITH_FUZZ_PARALLEL:-3}
out=$(mktemp -d "${TMPDIR:-/tmp}/harmolith-fuzz-runs.XXXXXX")
echo "logs and findings in $out" >&2

# CTest knows every target and its seeds: "<run-test.sh> <target> -runs=0 <corpus>".
mapfile -t runs < <(cd "$build" && ctest -N -L fuzz --show-only=json-v1 | python3 -c '
import json, re, sys
for t in json.load(sys.stdin)["tests"]:
    cmd = t["command"]
    if re.search(sys.argv[1], t["name"]):
        print(t["name"] + "\t" + cmd[1] + "\t" + cmd[-1])
' "$filter")
[ ${#runs[@]} -gt 0 ] || { echo "no fuzz targets in $build (configure it with -DHARMOLITH_FUZZ=ON)" >&2; exit 1; }

one() {
  local name=$1 exe=$2 seeds=$3
  mkdir -p "$out/$name.corpus"
  "$top/scripts/run-test.sh" "$exe" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/$name." "$out/$name.corpus" "$seeds" >"$out/$name.log" 2>&1
  echo $? >"$out/$name.rc"
}

for run in "${runs[@]}"; do
  IFS=$'\t' read -r name exe seeds <<<"$run"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n
  done
  one "$name" "$exe" "$seeds" &
done
wait

echo "| target | executions | cov | ft | found |"
echo "| --- | --- | --- | --- | --- |"
for run in "${runs[@]}"; do
  IFS=$'\t' read -r name _ _ <<<"$run"
  log=$out/$name.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=nothing
  if [ "$(cat "$out/$name.rc")" != 0 ]; then
    found="exit $(cat "$out/$name.rc"): $(grep -m1 -E 'ERROR: |runtime error|SUMMARY' "$log" | cut -c1-120)"
  fi
  echo "| \`$name\` | ${execs:-?} | ${cov:-?} | ${ft:-?} | $found |"
done
