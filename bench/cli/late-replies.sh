#!/bin/sh
# Late replies: read config and backup against a virtual module that answers
# 200 ms late (after the master's time-out) 30% of the time and still answers
# repeated requests. Counts runs, correct results, wrong results with exit 0
# (the fault: another block's values taken for the one asked) and honest
# failures. Goal: no wrong result with exit 0.
# Usage: sh bench/cli/late-replies.sh [runs]   (BUILD=..., or CLI=... SIM=...)
set -e
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
CLI=${CLI:-$BUILD/app/qv64k-cli}
SIM=${SIM:-$BUILD/app/qv64k-sim}
RUNS=${1:-40}
[ -x "$CLI" ] && [ -x "$SIM" ] || { echo "late-replies.sh: build $CLI and $SIM first" >&2; exit 1; }
TMP=$(mktemp -d)
PIDS=""
cleanup() { for p in $PIDS; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
export XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$XDG_CONFIG_HOME"
"$SIM" --link "$TMP/good" --quiet --seed 1 >/dev/null 2>&1 &
PIDS="$PIDS $!"
"$SIM" --link "$TMP/late" --quiet --seed 1 --late 200,p=0.3 >/dev/null 2>&1 &
PIDS="$PIDS $!"
for _ in $(seq 100); do [ -e "$TMP/good" ] && [ -e "$TMP/late" ] && break; sleep 0.05; done
"$CLI" --port "$TMP/good" read config --json | grep -v '"saved"' >"$TMP/truth"

for what in "read config" backup; do
  ok=0; wrong=0; failed=0; i=0
  t0=$(date +%s%N)
  while [ $i -lt "$RUNS" ]; do
    rm -f "$TMP/out" "$TMP/file.json"
    if [ "$what" = backup ]; then
      "$CLI" --port "$TMP/late" backup "$TMP/file.json" >/dev/null 2>&1 && cp "$TMP/file.json" "$TMP/out" || true
    else
      "$CLI" --port "$TMP/late" read config --json >"$TMP/out" 2>/dev/null || rm -f "$TMP/out"
    fi
    if [ -s "$TMP/out" ]; then
      if grep -v '"saved"' "$TMP/out" | cmp -s - "$TMP/truth"; then ok=$((ok + 1)); else wrong=$((wrong + 1)); fi
    else
      failed=$((failed + 1))
    fi
    i=$((i + 1))
  done
  t1=$(date +%s%N)
  printf "%-12s runs %s correct %s wrong-with-exit-0 %s failed-honestly %s mean_s %s: %s\n" "$what" "$RUNS" "$ok" \
    "$wrong" "$failed" "$(awk -v d=$((t1 - t0)) -v n="$RUNS" 'BEGIN { printf "%.2f", d / n / 1e9 }')" \
    "$([ "$wrong" = 0 ] && echo "goal met" || echo "GOAL MISSED")"
done
