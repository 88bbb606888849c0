#!/bin/sh
# CPU of the programs that poll at 1 s, from /proc (utime + stime) over S s,
# against qv64k-sim on a pty at 9600 bit/s:
#   monitor   qv64k-monitor's window (bench_monitor idle, offscreen) polling
#             one station, then 16 stations; goals 0.1% and 0.3% of a core
#   log       qv64k-cli log --period 1; goal 0.05%
#   strace    the system calls of a 10 s log (strace -c -f), and its waits:
#             between the frames only the one to the next reading (goal: no
#             other wake-up there), and how many each transaction makes
# Usage: sh bench/serial/idle-cpu.sh [S]   (BUILD=..., or CLI=... SIM=... MONITOR_BENCH=...)
set -e
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
CLI=${CLI:-$BUILD/app/qv64k-cli}
SIM=${SIM:-$BUILD/app/qv64k-sim}
MONITOR_BENCH=${MONITOR_BENCH:-$BUILD/bench/monitor/bench_monitor}
SECS=${1:-60}
[ -x "$CLI" ] && [ -x "$SIM" ] || { echo "idle-cpu.sh: build $CLI and $SIM first" >&2; exit 1; }
TMP=$(mktemp -d)
PIDS=""
cleanup() { for p in $PIDS; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
export XDG_CONFIG_HOME="$TMP/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME"
HZ=$(getconf CLK_TCK)

# qv64k-sim on $TMP/$1 with the remaining options.
start_sim() {
  link=$1; shift
  "$SIM" --link "$TMP/$link" --quiet --seed 1 "$@" >/dev/null 2>&1 &
  PIDS="$PIDS $!"
  for _ in $(seq 100); do [ -e "$TMP/$link" ] && return 0; sleep 0.05; done
  echo "idle-cpu.sh: qv64k-sim made no pty" >&2; exit 1
}

# utime + stime of a process and its ended children, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat"; }

verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "MISSED") }'; }

start_sim one
start_sim bus --stations 1-16
if [ -x "$MONITOR_BENCH" ]; then
  "$MONITOR_BENCH" idle "$SECS" 1 "$TMP/one" | grep "polling"
  "$MONITOR_BENCH" idle "$SECS" 16 "$TMP/bus" | grep "polling"
else
  echo "monitor   $MONITOR_BENCH not built, skipped"
fi

"$CLI" --port "$TMP/one" log --period 1 --duration $((SECS + 5)) >"$TMP/log.csv" 2>"$TMP/log.err" &
LOG=$!
PIDS="$PIDS $LOG"
sleep 3
c0=$(ticks $LOG); t0=$(date +%s%N)
sleep "$SECS"
c1=$(ticks $LOG); t1=$(date +%s%N)
pct=$(awk -v c=$((c1 - c0)) -v hz="$HZ" -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / hz / (ns / 1e9) }')
wait $LOG || true
echo "log       qv64k-cli log --period 1: $pct% of a core over $SECS s (goal <= 0.05%: $(verdict "$pct" 0.05)), $(($(wc -l <"$TMP/log.csv") - 1)) rows"

if command -v strace >/dev/null; then
  strace -f -c -o "$TMP/strace-c" "$CLI" --port "$TMP/one" log --period 1 --count 10 >/dev/null 2>&1 || true
  echo "strace    -c -f of log --period 1 --count 10 (9 periods):"
  grep -v "^-" "$TMP/strace-c" | sed 's/^/          /'
  # Between the frames: the waits after a reply's last byte was read and
  # before the next request is written (the silence before it included);
  # the others are the transactions' own (first byte, rest of the reply).
  strace -f -e trace=read,write,poll,ppoll,select,pselect6,nanosleep,clock_nanosleep,epoll_wait,epoll_pwait \
    -o "$TMP/strace-t" "$CLI" --port "$TMP/one" log --period 1 --count 10 >/dev/null 2>&1 || true
  awk '
    function fdOf(s) { match(s, /\([0-9]+/); return substr(s, RSTART + 1, RLENGTH - 1) }
    / write\(/ && / = 8$/ {
      if (port == "") port = fdOf($0)
      if (fdOf($0) == port) { if (requests++) { between += pending; gaps++ } pending = 0; next }
    }
    / read\(/ && port != "" && fdOf($0) == port && / = [1-9][0-9]*$/ { inside += pending; pending = 0; next }
    /(poll|ppoll|select|pselect6|nanosleep|clock_nanosleep|epoll_wait|epoll_pwait)\(/ { pending++ }
    END {
      printf "          requests %d; waits between the frames %d (%.1f a gap), inside the transactions %d (%.1f a request)\n",
        requests, between, gaps ? between / gaps : 0, inside, requests ? inside / requests : 0
    }
  ' "$TMP/strace-t"
else
  echo "strace    not installed, skipped"
fi
