#!/bin/sh
# qv64k-cli as whole processes against the paced virtual module (replies at
# the byte time of the line), side by side in one run:
#  1. read temp at 9600 and 115200 bit/s: the sensor types, the enables and
#     the temperatures, 16 registers each (three 8-byte requests, each
#     answered after the module's 3.5 characters of silence with 37 bytes,
#     and as long a silence before the second and third request),
#     against mbpoll reading the same three ranges (three runs) and the line
#     time of the frames; goal: <= 1.10 x line time + 5 ms, and faster than
#     mbpoll;
#  2. scan --from 1 --to 247 at 9600 with three stations answering; goal:
#     under 8 s, all three found (find and a slow module: bench/cli/find.sh);
#  3. restore of a whole configuration onto a module whose channel settings
#     all differ, at 9600, against the sum of the line times of its frames;
#  4. restore where only the K of CH3 and CH6 differ: two 06 frames, nothing
#     else written, against the line time.
# Usage: sh bench/cli/cli.sh [runs]   (BUILD=build-xyz to pick a build folder)
set -e
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
RUNS=${1:-15}
CLI=$BUILD/app/qv64k-cli
SIM=$BUILD/app/qv64k-sim
[ -x "$CLI" ] && [ -x "$SIM" ] || { echo "cli.sh: build $CLI and $SIM first" >&2; exit 1; }

TMP=$(mktemp -d)
SIMPID=""
stop_sim() { [ -n "$SIMPID" ] && kill "$SIMPID" 2>/dev/null && wait "$SIMPID" 2>/dev/null; SIMPID=""; }
cleanup() { stop_sim; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
# No settings of the user are read.
export XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$XDG_CONFIG_HOME"

# Starts the virtual module on $TMP/line with the given options.
start_sim() {
  stop_sim
  rm -f "$TMP/line"
  "$SIM" --link "$TMP/line" --quiet --seed 1 "$@" >"$TMP/sim.log" 2>&1 &
  SIMPID=$!
  for _ in $(seq 100); do [ -e "$TMP/line" ] && return 0; sleep 0.05; done
  echo "cli.sh: the virtual module did not start" >&2
  cat "$TMP/sim.log" >&2
  exit 1
}

now_ns() { date +%s%N; }

# Mean wall time in ms of "$@" over $RUNS runs back to back (one clock
# reading around all of them, so the clock's own cost stays out); every run
# must succeed.
mean_ms() {
  t0=$(now_ns)
  i=0
  while [ $i -lt "$RUNS" ]; do
    "$@" >/dev/null 2>"$TMP/err" || { echo "cli.sh: failed: $*" >&2; cat "$TMP/err" >&2; exit 1; }
    i=$((i + 1))
  done
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n="$RUNS" 'BEGIN { printf "%.1f", d / n / 1e6 }'
}

# Line time in ms of N bytes at B bit/s, 10 bits a byte (8N1).
line_ms() { awk -v n="$1" -v b="$2" 'BEGIN { printf "%.1f", n * 10 * 1000 / b }'; }

echo "qv64k-cli benchmarks ($RUNS runs each, mean wall time of the whole process; true_ms: starting /bin/true)"
echo
echo "1. read temp: types, enables and temperatures, 16 registers each (3 x: 8-byte request, 3.5 characters, 37-byte reply)"
printf "%-8s %10s %10s %10s %10s %10s %10s %s\n" baud line_ms goal_ms cli_ms mbpoll_ms true_ms cli/line verdict
for BAUD in 9600 115200; do
  start_sim --baud "$BAUD"
  # The module replies after 3.5 characters of silence (1.75 ms above
  # 19200), and the second and third requests wait as long after the reply
  # before them: five silences in all.
  LINE=$(awk -v l="$(line_ms 135 "$BAUD")" -v b="$BAUD" 'BEGIN { printf "%.1f", l + 5 * (b > 19200 ? 1.75 : 35000 / b) }')
  GOAL=$(awk -v l="$LINE" 'BEGIN { printf "%.1f", l * 1.10 + 5 }')
  CLI_MS=$(mean_ms "$CLI" --port "$TMP/line" --baud "$BAUD" read temp)
  MBPOLL_MS="-"
  if command -v mbpoll >/dev/null 2>&1; then
    # The same three ranges (PDU addressing: 220, 600, 40), once each,
    # station 1, 8N1: three processes, as mbpoll reads one range a run.
    printf '%s\n' '#!/bin/sh' \
      "for r in 220 600 40; do mbpoll -m rtu -b $BAUD -P none -s 1 -a 1 -t 4 -0 -r \$r -c 16 -1 -o 1 $TMP/line || exit 1; done" \
      >"$TMP/mbpoll3"
    MBPOLL_MS=$(mean_ms sh "$TMP/mbpoll3")
  fi
  TRUE_MS=$(mean_ms /bin/true)
  VERDICT=$(awk -v c="$CLI_MS" -v g="$GOAL" -v m="$MBPOLL_MS" 'BEGIN {
    ok = (c <= g) && (m == "-" || c < m); printf "%s", ok ? "goal met" : "GOAL MISSED" }')
  RATIO=$(awk -v c="$CLI_MS" -v l="$LINE" 'BEGIN { printf "%.2f", c / l }')
  printf "%-8s %10s %10s %10s %10s %10s %10s %s\n" "$BAUD" "$LINE" "$GOAL" "$CLI_MS" "$MBPOLL_MS" "$TRUE_MS" "$RATIO" "$VERDICT"
done

echo
echo "2. scan --from 1 --to 247 at 9600, stations 1, 100 and 247 answering"
start_sim --stations 1,100,247
t0=$(now_ns)
"$CLI" --port "$TMP/line" scan --from 1 --to 247 >"$TMP/scan" 2>"$TMP/err" || { cat "$TMP/err" >&2; exit 1; }
t1=$(now_ns)
FOUND=$(awk '{ printf "%s%s", sep, $2; sep = "," }' "$TMP/scan")
SCAN_S=$(awk -v t=$(( (t1 - t0) / 1000000 )) 'BEGIN { printf "%.2f", t / 1000 }')
VERDICT=$(awk -v s="$SCAN_S" -v f="$FOUND" 'BEGIN { printf "%s", (s < 8 && f == "1,100,247") ? "goal met" : "GOAL MISSED" }')
printf "%-12s %-14s %-10s %s\n" scan_s found goal_s verdict
printf "%-12s %-14s %-10s %s\n" "$SCAN_S" "$FOUND" "< 8" "$VERDICT"

echo
echo "3. restore of a whole configuration at 9600 onto a module whose channel settings all differ"
# A configuration that differs from the module's defaults in every channel setting.
start_sim
P="--port $TMP/line"
"$CLI" $P set type K --ch all >/dev/null
"$CLI" $P set enable off --ch all >/dev/null
"$CLI" $P set k 1100 --ch all >/dev/null
"$CLI" $P set b 100 --ch all >/dev/null
for ch in $(seq 9); do "$CLI" $P set offset "-0.$ch" --ch "$ch" >/dev/null; done
for ch in $(seq 10 16); do "$CLI" $P set offset "1.$ch" --ch "$ch" >/dev/null; done
"$CLI" $P backup "$TMP/config.json" >/dev/null
# The frames restore needs, from its own trace: bytes of every frame sent and received.
start_sim
"$CLI" $P -v restore "$TMP/config.json" >"$TMP/restore.out" 2>"$TMP/trace"
FRAMES=$(grep -c '^发送' "$TMP/trace")
BYTES=$(awk '/^(发送|接收): / { n = 0; for (i = 2; i <= NF && $i ~ /^[0-9A-F][0-9A-F]$/; i++) n++; total += n } END { print total }' "$TMP/trace")
SUM_LINE=$(line_ms "$BYTES" 9600)
: >"$TMP/rtimes"
i=0
while [ $i -lt 5 ]; do
  start_sim
  t0=$(now_ns)
  "$CLI" $P restore "$TMP/config.json" >"$TMP/restore.out" 2>"$TMP/err" || { cat "$TMP/err" >&2; exit 1; }
  t1=$(now_ns)
  grep -q "80 settings written" "$TMP/restore.out" || { echo "cli.sh: restore wrote not all 80 settings" >&2; cat "$TMP/restore.out" >&2; exit 1; }
  echo $(( (t1 - t0) / 1000 )) >>"$TMP/rtimes"
  i=$((i + 1))
done
RESTORE_MS=$(sort -n "$TMP/rtimes" | awk '{ v[NR] = $1 } END { printf "%.1f", v[(NR + 1) / 2] / 1000 }')
printf "%-8s %-8s %-14s %-12s %s\n" requests bytes sum_line_ms restore_ms restore/line
printf "%-8s %-8s %-14s %-12s %s\n" "$FRAMES" "$BYTES" "$SUM_LINE" "$RESTORE_MS" \
  "$(awk -v r="$RESTORE_MS" -v l="$SUM_LINE" 'BEGIN { printf "%.2f", r / l }')"

echo
echo "4. restore at 9600 where only the K of CH3 and CH6 differ: those two registers, one 06 frame each"
start_sim
"$CLI" $P backup "$TMP/k.json" >/dev/null
awk 'BEGIN { n = 0 } /"k": / { n++; if (n == 3) sub(/"k": [0-9]+/, "\"k\": 1003"); if (n == 6) sub(/"k": [0-9]+/, "\"k\": 1006") } { print }' \
  "$TMP/k.json" >"$TMP/k2.json"
"$CLI" $P -v restore "$TMP/k2.json" >"$TMP/restore.out" 2>"$TMP/trace"
FRAMES=$(grep -c '^发送' "$TMP/trace")
WRITES=$(grep -c -E '^发送: 01 (06|10)' "$TMP/trace" || true)
BYTES=$(awk '/^(发送|接收): / { n = 0; for (i = 2; i <= NF && $i ~ /^[0-9A-F][0-9A-F]$/; i++) n++; total += n } END { print total }' "$TMP/trace")
SUM_LINE=$(line_ms "$BYTES" 9600)
: >"$TMP/rtimes"
i=0
while [ $i -lt 5 ]; do
  start_sim
  t0=$(now_ns)
  "$CLI" $P restore "$TMP/k2.json" >"$TMP/restore.out" 2>"$TMP/err" || { cat "$TMP/err" >&2; exit 1; }
  t1=$(now_ns)
  grep -q "2 settings written in 2 frames (2 registers)" "$TMP/restore.out" ||
    { echo "cli.sh: restore did not write the two K alone" >&2; cat "$TMP/restore.out" >&2; exit 1; }
  echo $(( (t1 - t0) / 1000 )) >>"$TMP/rtimes"
  i=$((i + 1))
done
RESTORE_MS=$(sort -n "$TMP/rtimes" | awk '{ v[NR] = $1 } END { printf "%.1f", v[(NR + 1) / 2] / 1000 }')
printf "%-8s %-8s %-8s %-14s %-12s %s\n" requests writes bytes sum_line_ms restore_ms restore/line
printf "%-8s %-8s %-8s %-14s %-12s %s\n" "$FRAMES" "$WRITES" "$BYTES" "$SUM_LINE" "$RESTORE_MS" \
  "$(awk -v r="$RESTORE_MS" -v l="$SUM_LINE" 'BEGIN { printf "%.2f", r / l }')"
