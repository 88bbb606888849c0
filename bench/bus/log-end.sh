#!/bin/sh
# How long qv64k-cli log --stations 1-16 takes to end after its last row,
# on the paced virtual bus at 9600 bit/s with one station silent (in the
# middle, then last of the cycle), against one transaction's line time
# (8-byte request, 37-byte reply, a 3.5-character silence before each:
# 54.2 ms). Goal: within one transaction.
# Usage: sh bench/bus/log-end.sh [runs]   (BUILD=..., or CLI=... SIM=...)
set -e
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
CLI=${CLI:-$BUILD/app/qv64k-cli}
SIM=${SIM:-$BUILD/app/qv64k-sim}
RUNS=${1:-5}
[ -x "$CLI" ] && [ -x "$SIM" ] || { echo "log-end.sh: build $CLI and $SIM first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "log-end.sh: needs python3 for the timing" >&2; exit 1; }
TMP=$(mktemp -d)
PIDS=""
cleanup() { for p in $PIDS; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
export XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$XDG_CONFIG_HOME"

# Runs the log, stamps each row as it comes and the end, prints the mean
# time from the last row to the end in ms.
tail_ms() {
  python3 - "$CLI" "$1" "$RUNS" <<'EOF'
import subprocess, sys, time
cli, port, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
tails = []
for _ in range(runs):
    p = subprocess.Popen([cli, "--port", port, "log", "--stations", "1-16", "--count", "2", "--period", "0.05"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    last = None
    for _line in p.stdout:
        last = time.monotonic()
    p.wait()
    tails.append((time.monotonic() - last) * 1000)
print("%.1f %.1f" % (sum(tails) / len(tails), max(tails)))
EOF
}

for silent in 9 16; do
  "$SIM" --link "$TMP/bus$silent" --quiet --seed 1 --stations 1-16 --outage 0,100000@$silent >/dev/null 2>&1 &
  PIDS="$PIDS $!"
  for _ in $(seq 100); do [ -e "$TMP/bus$silent" ] && break; sleep 0.05; done
  set -- $(tail_ms "$TMP/bus$silent")
  verdict=$(awk -v v="$2" 'BEGIN { print (v <= 54.2 ? "met" : "MISSED") }')
  echo "log-end   16 stations at 9600, station $silent silent: last row to exit mean $1 ms, worst $2 ms over $RUNS runs (goal <= one transaction, 54.2 ms: $verdict)"
done
