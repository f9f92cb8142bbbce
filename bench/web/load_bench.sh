#!/bin/sh
# Load and memory benchmark of the real server on loopback (a dev tool; needs
# wrk). Makes a temporary tree with the build's server, a copy of App and a
# database of JOBS jobs (the dashboard benchmark's, 100,000 unless given), then:
#   1. resident memory after one dashboard page, idle;
#   2. after 9 dashboard requests at once, idle;
#   3. wrk, CLIENTS connections for DURATION of pages and decisions (load.lua),
#      then resident memory idle; repeated ROUNDS times.
# Usage: bench/web/load_bench.sh [build dir]   (JOBS=100000 CLIENTS=50 DURATION=30s ROUNDS=3)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
clients=${CLIENTS:-50}
duration=${DURATION:-30s}
rounds=${ROUNDS:-3}
idle=${IDLE_SECONDS:-5}
JOBS=${JOBS:-100000}
export JOBS
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }

tree=$(mktemp -d /tmp/bw-load-bench.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tree"
}
trap cleanup EXIT INT TERM
mkdir -p "$tree/build/bin"
cp "$build/bin/BrindlewickServer" "$tree/build/bin/"
cp -a "$repo/App" "$tree/App"
rm -f "$tree/App/config/endpoints.json"
echo "making the database of $JOBS jobs..."
"$build/bin/load_bench_data" "$tree/Data" "$JOBS" >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port"
"$tree/build/bin/BrindlewickServer" --port "$port" >/dev/null 2>&1 &
server_pid=$!
i=0
until curl -sf "$url/health" >/dev/null; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "server did not start" >&2; exit 1; }
  sleep 0.05
done

rss() { awk '/^VmRSS/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$server_pid/status"; }
hwm() { awk '/^VmHWM/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$server_pid/status"; }
echo "ready: $(rss)"
curl -sf -o /dev/null "$url/"
sleep "$idle"
echo "after one dashboard page, idle ${idle}s: $(rss) (peak $(hwm))"
pids=
for n in 1 2 3 4 5 6 7 8 9; do
  curl -sf -o /dev/null "$url/" &
  pids="$pids $!"
done
for p in $pids; do wait "$p"; done
sleep "$idle"
echo "after 9 dashboard pages at once, idle ${idle}s: $(rss) (peak $(hwm))"
overflows() { nstat -az TcpExtListenOverflows 2>/dev/null | awk '/ListenOverflows/ { print $2 }'; }
r=1
while [ $r -le "$rounds" ]; do
  before=$(overflows || echo "?")
  wrk -t4 -c"$clients" -d"$duration" --timeout 5s --latency -s "$here/load.lua" "$url/"
  after=$(overflows || echo "?")
  sleep "$idle"
  echo "round $r: after load, idle ${idle}s: $(rss) (peak $(hwm)); listen overflows $before -> $after"
  r=$((r + 1))
done
curl -sf -o /dev/null "$url/health" && echo "server still answers"
