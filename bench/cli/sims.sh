# Sourced by the scan and find benchmarks (from the tree's top): the build's
# programs, a temporary folder with settings of its own, virtual modules
# started on named ptys there and all stopped at the end.
ME=$(basename "$0")
BUILD=${BUILD:-build}
CLI=${CLI:-$BUILD/app/qv64k-cli}
SIM=${SIM:-$BUILD/app/qv64k-sim}
[ -x "$CLI" ] && [ -x "$SIM" ] || { echo "$ME: build $CLI and $SIM first" >&2; exit 1; }

TMP=$(mktemp -d)
PIDS=""
stop_sims() { for p in $PIDS; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; PIDS=""; }
cleanup() { stop_sims; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
export XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$XDG_CONFIG_HOME/qv64k"

# start_sim NAME [options]: the virtual module on $TMP/NAME.
start_sim() {
  name=$1; shift
  rm -f "$TMP/$name"
  "$SIM" --link "$TMP/$name" --quiet --seed 1 "$@" >"$TMP/$name.log" 2>&1 &
  PIDS="$PIDS $!"
  for _ in $(seq 100); do [ -e "$TMP/$name" ] && return 0; sleep 0.05; done
  echo "$ME: the virtual module did not start" >&2
  exit 1
}
now_ns() { date +%s%N; }
