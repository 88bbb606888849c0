#!/bin/sh
# Network lines and several lines at once, as whole qv64k-cli processes
# against the paced virtual module (replies at the byte time of its line, a
# gateway's MBAP reply once the RTU reply is in):
#  1. read temp at 9600 bit/s over the pty, tcp:// and mbtcp:// on loopback:
#     three frames of 16 registers (the sensor types, the enables, the
#     temperatures), against the line time of those three requests and
#     replies and against mbpoll -m tcp reading the same three ranges from
#     the same gateway (three runs, as mbpoll reads one range a run);
#  2. scan --from 1 --to 60 of two serial lines (three stations each) at once
#     against the same two scans one after the other; goal: <= 0.55 x;
#  3. find --thorough on a line where nothing answers (its worst case)
#     against the time it prints first.
# Usage: sh bench/cli/network.sh [runs]   (BUILD=build-xyz to pick a build folder)
set -e
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
RUNS=${1:-15}
CLI=$BUILD/app/qv64k-cli
SIM=$BUILD/app/qv64k-sim
[ -x "$CLI" ] && [ -x "$SIM" ] || { echo "network.sh: build $CLI and $SIM first" >&2; exit 1; }

TMP=$(mktemp -d)
PIDS=""
cleanup() { for p in $PIDS; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
export XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$XDG_CONFIG_HOME"

# Starts a virtual module; its log goes to $TMP/NAME.log. Waits for WAITFOR.
start_sim() {
  name=$1
  waitfor=$2
  shift 2
  "$SIM" --quiet --seed 1 "$@" >"$TMP/$name.log" 2>&1 &
  PIDS="$PIDS $!"
  for _ in $(seq 100); do grep -q "$waitfor" "$TMP/$name.log" 2>/dev/null && return 0; sleep 0.05; done
  echo "network.sh: the virtual module $name did not start" >&2
  cat "$TMP/$name.log" >&2
  exit 1
}
# The port a module on TCP port 0 took.
tcp_port() { sed -n 's/.*listening on [a-z]*:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$TMP/$1.log"; }

now_ns() { date +%s%N; }
mean_ms() {
  t0=$(now_ns)
  i=0
  while [ $i -lt "$RUNS" ]; do
    "$@" >/dev/null 2>"$TMP/err" || { echo "network.sh: failed: $*" >&2; cat "$TMP/err" >&2; exit 1; }
    i=$((i + 1))
  done
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n="$RUNS" 'BEGIN { printf "%.1f", d / n / 1e6 }'
}
once_ms() {
  t0=$(now_ns)
  "$@" >"$TMP/once.out" 2>"$TMP/once.err" || true
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.0f", d / 1e6 }'
}

echo "qv64k-cli over the network ($RUNS runs each, mean wall time of the whole process)"
echo
# The three frames at 9600 bit/s: 3 x (8 + 37) bytes, the module's 3.5
# characters before each reply and the master's before the second and third
# request.
LINE3=$(awk 'BEGIN { printf "%.1f", 135 * 10 * 1000 / 9600 + 5 * 35000 / 9600 }')
echo "1. read temp at 9600 bit/s: three frames of 16 registers (line time of 3 x (8 + 37) bytes and 5 silences: $LINE3 ms)"
start_sim pty "pty " --link "$TMP/line"
start_sim tcp "listening" --tcp 0
start_sim mbtcp "listening" --mbtcp 0
TCP=$(tcp_port tcp)
MBTCP=$(tcp_port mbtcp)
ratio() { awk -v m="$1" -v l="$LINE3" 'BEGIN { printf "%.2f", m / l }'; }
row() { printf "%-38s %10s %10s\n" "$1" "$2" "$(ratio "$2")"; }
printf "%-38s %10s %10s\n" line ms x_line
row "pty (serial line)" "$(mean_ms "$CLI" --port "$TMP/line" read temp)"
row "tcp://127.0.0.1 (RTU over TCP)" "$(mean_ms "$CLI" --port "tcp://127.0.0.1:$TCP" read temp)"
row "mbtcp://127.0.0.1 (Modbus TCP)" "$(mean_ms "$CLI" --port "mbtcp://127.0.0.1:$MBTCP" read temp)"
if command -v mbpoll >/dev/null 2>&1; then
  # The same three ranges (PDU addressing: 220, 600, 40), station 1.
  printf '%s\n' '#!/bin/sh' \
    "for r in 220 600 40; do mbpoll -m tcp -p $MBTCP -a 1 -t 4 -0 -r \$r -c 16 -1 -o 1 127.0.0.1 || exit 1; done" \
    >"$TMP/mbpoll3"
  row "mbpoll -m tcp, same gateway, 3 ranges" "$(mean_ms sh "$TMP/mbpoll3")"
fi
printf "%-38s %10s\n" "/bin/true" "$(mean_ms /bin/true)"

echo
echo "2. scan --from 1 --to 60 of two lines, three stations each"
start_sim busA "pty " --link "$TMP/busA" --stations 3,20,41
# Two lines of one kind, so that each scan takes as long as the other (a
# network line's first-byte time-out is longer until one station answered).
start_sim busB "pty " --link "$TMP/busB" --stations 7,33,59
B=$TMP/busB
SEQ=$(once_ms sh -c "'$CLI' --port '$TMP/busA' scan --from 1 --to 60 >'$TMP/a.out' && '$CLI' --port '$B' scan --from 1 --to 60 >'$TMP/b.out'")
AT_ONCE=$(once_ms "$CLI" --port "$TMP/busA" --port "$B" scan --from 1 --to 60)
FOUND=$(wc -l <"$TMP/once.out")
RATIO=$(awk -v a="$AT_ONCE" -v s="$SEQ" 'BEGIN { printf "%.2f", a / s }')
VERDICT=$(awk -v r="$RATIO" -v f="$FOUND" 'BEGIN { print (r <= 0.55 && f == 6) ? "goal met" : "GOAL MISSED" }')
printf "one after the other %s ms, at once %s ms (%s stations found): %s x, %s\n" "$SEQ" "$AT_ONCE" "$FOUND" "$RATIO" "$VERDICT"

echo
echo "3. find --thorough where nothing answers (worst case)"
start_sim silent "pty " --link "$TMP/silent" --no-answer always
WORST=$(once_ms "$CLI" --port "$TMP/silent" find --thorough --to 1)
ESTIMATE=$(sed -n 's/.*at most \([^,]*\),.*/\1/p' "$TMP/once.err")
printf "printed estimate: at most %s; took %s ms\n" "$ESTIMATE" "$WORST"
