#!/bin/sh
# doctor on a healthy line: three virtual modules at 9600 bit/s, the default
# run (a quick scan of stations 1..3, then 20 s of polling). Goal: it finishes
# and gives no warning.
# Usage: sh bench/diagnose/doctor.sh   (BUILD=..., or CLI=... SIM=...)
set -e
cd "$(dirname "$0")/../.."
. bench/cli/sims.sh
start_sim line --stations 1,2,3
t0=$(now_ns)
"$CLI" --port "$TMP/line" doctor --to 3 --json >"$TMP/doctor.json"
t1=$(now_ns)
warnings=$(grep -c '"severity": "warning"' "$TMP/doctor.json" || true)
transactions=$(sed -n 's/^  "transactions": \([0-9]*\).*/\1/p' "$TMP/doctor.json")
printf "doctor healthy 3 stations 9600: %s s, %s transactions, %s warnings: %s\n" \
  "$(awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1e9 }')" "$transactions" "$warnings" \
  "$([ "$warnings" = 0 ] && echo "goal met" || echo "GOAL MISSED")"
[ "$warnings" = 0 ] || sed -n 's/^  "verdict": //p' "$TMP/doctor.json"
