#!/bin/bash
# Whole-program scanner figures: builds a temporary tree, serves BOARDS boards
# of 50 new postings per provider from scanner_bench_server, runs one worker
# per named provider at once under /usr/bin/time, then the same again with
# everything processed. Usage:
#   BOARDS=200 bench/scanners/run_workers.sh <build dir> <provider>...
set -eu
build=$(cd "$1" && pwd)
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d /tmp/bw-scanner-bench-XXXX)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/build/bin" "$tree/Data"
cp "$build/bin/BrindlewickServer" "$tree/build/bin/"
cp -r "$repo/App" "$tree/App"
rm -f "$tree/App/config/endpoints.json"
coproc SERVER { "$build/bin/scanner_bench_server" "$tree" "${BOARDS:-200}" 50 "$@"; }
read -r ready <&"${SERVER[0]}"
echo "$ready"
for round in new repeat; do
  pids=()
  start=$(date +%s.%N)
  for provider in "$@"; do
    (cd "$tree/App" && APP_SCAN_STOP_FILE="$tree/no-stop" /usr/bin/time \
      -f "$provider $round wall=%e user=%U sys=%S peak_rss=%MkB status=%x" \
      "$tree/build/bin/BrindlewickServer" --run-module "ats.$provider.scanner" >/dev/null 2>"$tree/time.$round.$provider") &
    pids+=($!)
  done
  wait "${pids[@]}"
  end=$(date +%s.%N)
  for provider in "$@"; do tail -1 "$tree/time.$round.$provider"; done
  echo "$round: all done after $(echo "$end - $start" | bc) s"
done
exec {SERVER[1]}>&-
wait
