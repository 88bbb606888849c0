#!/bin/sh
# Start-up figures of qv64k next to a bare Qt Widgets window with the same
# fonts, in one run, alternating: time from launch to the splash being shown,
# the longest event-loop stall while the main window loads (real /dev, real
# serial layer), resident memory with the main window shown.
# Usage: sh bench/ui/startup.sh [runs]   (BUILD=build-xyz to pick a build folder)
set -e
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
RUNS=${1:-5}
TOOL=$BUILD/bench/ui/ui_startup_probe
BASE=$BUILD/bench/ui/ui_baseline_probe
[ -x "$TOOL" ] && [ -x "$BASE" ] || { echo "startup.sh: build $TOOL and $BASE first" >&2; exit 1; }

TMP=$(mktemp -d)
XPID=""
cleanup() { [ -n "$XPID" ] && kill "$XPID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM

# A display of our own when Xvfb is there, else the offscreen platform.
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 120); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >"$TMP/xvfb.log" 2>&1 &
    XPID=$!
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    export DISPLAY=:$n
    unset QT_QPA_PLATFORM
    break
  done
fi
[ -n "$XPID" ] || export QT_QPA_PLATFORM=offscreen
echo "platform: ${DISPLAY:+Xvfb $DISPLAY}${QT_QPA_PLATFORM:+offscreen}; runs: $RUNS"

# No stored settings of the user are read or written.
export XDG_CONFIG_HOME="$TMP/config" XDG_RUNTIME_DIR="$TMP/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

i=0
while [ $i -lt "$RUNS" ]; do
  QV64K_T0_NS=$(date +%s%N) "$TOOL" 2>/dev/null >>"$TMP/out" || echo "qv64k failed" >>"$TMP/out"
  QV64K_T0_NS=$(date +%s%N) "$BASE" 2>/dev/null >>"$TMP/out" || echo "baseline failed" >>"$TMP/out"
  i=$((i + 1))
done
cat "$TMP/out"

awk '
  function val(f,   a) { split(f, a, "="); return a[2] + 0 }
  / failed/ { bad = 1; next }
  { who = $1; n[who]++; s[who, n[who]] = val($2); t[who, n[who]] = val($3); r[who, n[who]] = val($4) }
  function median(arr, who, cnt,   i, j, v, tmp) {
    for (i = 1; i <= cnt; i++) v[i] = arr[who, i]
    for (i = 1; i <= cnt; i++) for (j = i + 1; j <= cnt; j++) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return cnt % 2 ? v[(cnt + 1) / 2] : (v[cnt / 2] + v[cnt / 2 + 1]) / 2
  }
  function maxof(arr, who, cnt,   i, m) { m = arr[who, 1]; for (i = 2; i <= cnt; i++) if (arr[who, i] > m) m = arr[who, i]; return m }
  END {
    if (bad || !n["qv64k"] || !n["baseline"]) { print "startup.sh: a probe failed"; exit 1 }
    printf "%-9s %16s %18s %16s %14s\n", "", "splash shown ms", "load stall ms", "load stall max", "RSS MB"
    for (k = 1; k <= 2; k++) {
      who = k == 1 ? "qv64k" : "baseline"; c = n[who]
      printf "%-9s %16.1f %18.1f %16.1f %14.1f\n", who, median(s, who, c), median(t, who, c), maxof(t, who, c), median(r, who, c) / 1024
    }
    stall = maxof(t, "qv64k", n["qv64k"])
    extra = (median(r, "qv64k", n["qv64k"]) - median(r, "baseline", n["baseline"])) / 1024
    printf "longest load stall of qv64k: %.1f ms (target < 50) %s\n", stall, stall < 50 ? "ok" : "MISSED"
    printf "memory over the baseline:    %.1f MB (target <= 10) %s\n", extra, extra <= 10 ? "ok" : "MISSED"
  }' "$TMP/out"
