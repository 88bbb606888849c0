#!/bin/sh
# qv64k-cli find and scan against the paced virtual module, whole processes:
#  1. find: a module at 19200 bit/s on COM12 among 16 ports, 4 of them silent
#     (a pty whose module never answers), the rest absent; goal < 1 s;
#  2. find: all 16 ports present and silent; goal < 10 s;
#  3. scan --from 1 --to 247 at 9600, stations 1, 100 and 247; goal < 8 s,
#     all three found;
#  4. the same scan when the module waits 20 ms before it replies: all three
#     found, in about 244 x (8.3 ms request + 3.6 ms silence + the learned
#     time-out it prints).
# Usage: sh bench/cli/find.sh   (BUILD=build-xyz to pick a build folder)
set -e
cd "$(dirname "$0")/../.."
. bench/cli/sims.sh
# ports COMn=NAME ...: the [Ports] section qv64k-cli numbers by (the
# window's); COM1..COM16 not named point at a path that does not exist.
ports() {
  {
    echo "[Ports]"
    for n in $(seq 16); do
      m=$(for x in "$@"; do [ "${x%%=*}" = "COM$n" ] && echo "${x#*=}"; done; true)
      echo "COM$n=$TMP/${m:-absent$n}"
    done
  } >"$XDG_CONFIG_HOME/qv64k/qv64k.conf"
}
elapsed_s() { awk -v d=$(($2 - $1)) 'BEGIN { printf "%.2f", d / 1e9 }'; }

echo "1. find: module at 19200 on COM12, COM3 COM6 COM9 COM15 silent, the rest absent"
for n in 3 6 9 15; do start_sim "silent$n" --no-answer always; done
start_sim module --baud 19200
ports COM3=silent3 COM6=silent6 COM9=silent9 COM15=silent15 COM12=module
t0=$(now_ns)
"$CLI" find >"$TMP/find.out" 2>"$TMP/find.err" || true
t1=$(now_ns)
S=$(elapsed_s "$t0" "$t1")
grep -q "port: COM12" "$TMP/find.out" && grep -q "baud: 19200" "$TMP/find.out" && F=yes || F=no
printf "find_s %s found %s goal < 1 s: %s\n" "$S" "$F" "$(awk -v s="$S" -v f="$F" 'BEGIN { print (s < 1 && f == "yes") ? "goal met" : "GOAL MISSED" }')"
stop_sims

echo "2. find: COM1..COM16 present and silent"
M=""
for n in $(seq 16); do start_sim "silent$n" --no-answer always; M="$M COM$n=silent$n"; done
ports $M
t0=$(now_ns)
"$CLI" find >"$TMP/find.out" 2>"$TMP/find.err" && F=found || F=none
t1=$(now_ns)
S=$(elapsed_s "$t0" "$t1")
printf "find_s %s result %s goal < 10 s: %s\n" "$S" "$F" "$(awk -v s="$S" -v f="$F" 'BEGIN { print (s < 10 && f == "none") ? "goal met" : "GOAL MISSED" }')"
tail -1 "$TMP/find.err"
stop_sims

for DELAY in 0 20; do
  echo "$((3 + DELAY / 20)). scan --from 1 --to 247 at 9600, stations 1, 100, 247, reply delay $DELAY ms"
  if [ "$DELAY" = 0 ]; then start_sim line --stations 1,100,247; else start_sim line --stations 1,100,247 --delay "$DELAY"; fi
  t0=$(now_ns)
  "$CLI" --port "$TMP/line" -v scan --from 1 --to 247 >"$TMP/scan" 2>"$TMP/err" || { tail -3 "$TMP/err" >&2; }
  t1=$(now_ns)
  FOUND=$(awk '{ printf "%s%s", sep, $2; sep = "," }' "$TMP/scan")
  S=$(elapsed_s "$t0" "$t1")
  LEARNED=$(sed -n 's/^scan: 9600 bit\/s, first-byte time-out \([0-9]*\) ms.*/\1/p' "$TMP/err")
  IMPLIED=$(awk -v t="$LEARNED" 'BEGIN { printf "%.1f", 244 * (8.3 + 3.6 + t) / 1000 }')
  GOAL=$([ "$DELAY" = 0 ] && echo "< 8" || echo "~ $IMPLIED")
  OK=$(awk -v s="$S" -v f="$FOUND" -v d="$DELAY" -v i="$IMPLIED" 'BEGIN {
    print (f == "1,100,247" && ((d == 0 && s < 8) || (d > 0 && s < i * 1.15))) ? "goal met" : "GOAL MISSED" }')
  printf "scan_s %s found %s learned_ms %s implied_s %s goal %s: %s\n" "$S" "$FOUND" "$LEARNED" "$IMPLIED" "$GOAL" "$OK"
  stop_sims
done
