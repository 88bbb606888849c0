#!/bin/sh
# qv64k-cli against the floor the line allows, whole processes against the
# paced virtual module:
#  1. scan --from 1 --to 247 at 9600 with one station answering (station 1):
#     the floor is, for each absent station, its request, the module's 3.5
#     characters and the first byte it would send (12.5 characters), and
#     station 1's request, silence and reply; goal <= 1.2 x the floor, and
#     faster than mbpoll -o 0.015 asking the same 247 stations;
#  2. the same scan when station 100 replies 20 ms late (slower than the
#     learned time-out): all three of 1, 100, 247 found; and when every
#     module waits 20 ms before it replies;
#  3. find with COM1..COM16 present and silent; goal <= 1.5 s;
#  4. start-up: --version (goal <= 1.5 ms) and read temp at 115200 (three
#     frames; goal <= 1.15 x their line time), with hyperfine when installed.
# Usage: sh bench/cli/scan-find-startup.sh   (BUILD=build-xyz to pick a build folder)
set -e
cd "$(dirname "$0")/../.."
. bench/cli/sims.sh
elapsed_s() { awk -v d=$(($2 - $1)) 'BEGIN { printf "%.2f", d / 1e9 }'; }
verdict() { awk -v ok="$1" 'BEGIN { print ok ? "goal met" : "GOAL MISSED" }'; }
# scan_s LINE: seconds of scan 1..247 on $TMP/LINE (output in $TMP/scan, $TMP/err).
scan_s() {
  t0=$(now_ns)
  "$CLI" --port "$TMP/$1" -v scan --from 1 --to 247 >"$TMP/scan" 2>"$TMP/err" || tail -3 "$TMP/err" >&2
  t1=$(now_ns)
  elapsed_s "$t0" "$t1"
}
found() { awk '{ printf "%s%s", sep, $2; sep = "," }' "$TMP/scan"; }
learned() { sed -n 's/^scan: 9600 bit\/s, first-byte time-out \([0-9]*\) ms.*/\1/p' "$TMP/err"; }

echo "1. scan --from 1 --to 247 at 9600, station 1 answering"
FLOOR=$(awk 'BEGIN { c = 10 / 9600; printf "%.2f", (246 * 12.5 + 8 + 3.5 + 15 + 3.5) * c }')
start_sim line --station 1
S=$(scan_s line)
F=$(found)
MB="-"
if command -v mbpoll >/dev/null 2>&1; then
  t0=$(now_ns)
  mbpoll -m rtu -b 9600 -P none -a 1:247 -t 4 -0 -r 0 -c 5 -1 -o 0.015 "$TMP/line" >/dev/null 2>&1 || true
  t1=$(now_ns)
  MB=$(elapsed_s "$t0" "$t1")
fi
stop_sims
printf "scan_s %s floor_s %s x_floor %s learned_ms %s found %s mbpoll_s %s: %s\n" "$S" "$FLOOR" \
  "$(awk -v s="$S" -v f="$FLOOR" 'BEGIN { printf "%.2f", s / f }')" "$(learned)" "$F" "$MB" \
  "$(verdict "$(awk -v s="$S" -v f="$FLOOR" -v m="$MB" -v x="$F" 'BEGIN { print (s <= 1.2 * f && (m == "-" || s < m) && x == "1") }')")"

echo "2. scan --from 1 --to 247 at 9600, stations 1, 100, 247, slow replies"
start_sim late --stations 1,100,247 --delay 20@100
S=$(scan_s late)
F=$(found)
printf "station 100 20 ms late: scan_s %s learned_ms %s found %s: %s\n" "$S" "$(learned)" "$F" \
  "$(verdict "$([ "$F" = 1,100,247 ] && echo 1 || echo 0)")"
grep "asked again" "$TMP/err" | sed 's/^/  /' || true
stop_sims
start_sim slow --stations 1,100,247 --delay 20
S=$(scan_s slow)
F=$(found)
printf "every module 20 ms late: scan_s %s learned_ms %s found %s: %s\n" "$S" "$(learned)" "$F" \
  "$(verdict "$([ "$F" = 1,100,247 ] && echo 1 || echo 0)")"
stop_sims

echo "3. find: COM1..COM16 present and silent"
{
  echo "[Ports]"
  for n in $(seq 16); do echo "COM$n=$TMP/silent$n"; done
} >"$XDG_CONFIG_HOME/qv64k/qv64k.conf"
for n in $(seq 16); do start_sim "silent$n" --no-answer always; done
t0=$(now_ns)
"$CLI" find >/dev/null 2>&1 && R=found || R=none
t1=$(now_ns)
S=$(elapsed_s "$t0" "$t1")
printf "find_s %s result %s goal <= 1.5 s: %s\n" "$S" "$R" "$(verdict "$(awk -v s="$S" -v r="$R" 'BEGIN { print (s <= 1.5 && r == "none") }')")"
stop_sims
rm -f "$XDG_CONFIG_HOME/qv64k/qv64k.conf"

echo "4. start-up"
start_sim fast --baud 115200
# Three frames of 3 x (8 + 37) bytes, the module's 1.75 ms before each reply
# and the master's before the second and third request.
LINE=$(awk 'BEGIN { printf "%.2f", 135 * 10 * 1000 / 115200 + 5 * 1.75 }')
# mean_ms COMMAND...: hyperfine's mean, or the mean of 50 runs back to back.
mean_ms() {
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --warmup 10 --runs 100 --export-json "$TMP/h.json" "$*" >/dev/null 2>&1
    sed -n 's/.*"mean": *\([0-9.e-]*\).*/\1/p' "$TMP/h.json" | head -1 | awk '{ printf "%.2f", $1 * 1000 }'
  else
    t0=$(now_ns)
    for _ in $(seq 50); do "$@" >/dev/null 2>&1; done
    t1=$(now_ns)
    awk -v d=$((t1 - t0)) 'BEGIN { printf "%.2f", d / 50 / 1e6 }'
  fi
}
V=$(mean_ms "$CLI" --version)
R=$(mean_ms "$CLI" --port "$TMP/fast" --baud 115200 read temp)
printf "version_ms %s goal <= 1.5: %s\n" "$V" "$(verdict "$(awk -v v="$V" 'BEGIN { print v <= 1.5 }')")"
printf "read_temp_115200_ms %s line_ms %s x_line %s goal <= 1.15: %s\n" "$R" "$LINE" \
  "$(awk -v r="$R" -v l="$LINE" 'BEGIN { printf "%.2f", r / l }')" \
  "$(verdict "$(awk -v r="$R" -v l="$LINE" 'BEGIN { print r <= 1.15 * l }')")"
printf "shared libraries loaded by qv64k-cli: %s\n" "$(ldd "$CLI" | wc -l)"
