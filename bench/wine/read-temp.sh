#!/bin/sh
# `qv64k-cli read temp` as a whole process, the Windows build under Wine next
# to the Linux build, against the same paced virtual module, at 9600 and
# 115200 bit/s; with `ports` (start, port list, a few lines out, no line
# traffic) as the cost of starting each process.
# Needs build/ and build-windows/ (make build windows) and wine64.
#   sh bench/wine/read-temp.sh [RUNS]
set -u
cd "$(dirname "$0")/../.."
RUNS=${1:-20}
. scripts/wine-lib.sh
SIM=$(realpath build/app/qv64k-sim)
LINUX_CLI=$(realpath build/app/qv64k-cli)
WIN_CLI=$(realpath build-windows/app/qv64k-cli.exe 2>/dev/null)
if ! wine_installed || [ ! -f "$WIN_CLI" ] || [ ! -x "$LINUX_CLI" ]; then
  echo "read-temp: needs wine64, build/app/qv64k-cli and build-windows/app/qv64k-cli.exe (make build windows); skipped"
  exit 0
fi
command -v hyperfine >/dev/null 2>&1 || { echo "read-temp: hyperfine is not installed; skipped"; exit 0; }

TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv64k-winbench.XXXXXX")
trap wine_cleanup EXIT
trap 'exit 130' INT TERM
wine_setup >/dev/null || exit 1

# Line time of the three 8-byte requests and 37-byte replies (types, enables,
# temperatures), 10 bits a byte.
for baud in 9600 115200; do
  start_sim --quiet --baud "$baud" || exit 1
  echo "== read temp at $baud bit/s (line time $(awk "BEGIN{printf \"%.1f\", 135*10*1000/$baud}") ms), $RUNS runs each"
  hyperfine -N --warmup 3 --runs "$RUNS" --style basic \
    --export-markdown "$TMP/read-$baud.md" \
    -n "Linux  qv64k-cli read temp" "$LINUX_CLI --port $TMP/com1 --baud $baud read temp" \
    -n "Wine   qv64k-cli.exe read temp" "$WINE $WIN_CLI --port COM1 --baud $baud read temp" \
    -n "Linux  qv64k-cli ports" "$LINUX_CLI ports" \
    -n "Wine   qv64k-cli.exe ports" "$WINE $WIN_CLI ports" 2>&1 |
    grep -v -e '^ *$' -e 'Warning: Statistical outliers' -e 'Consider re-running'
  cat "$TMP/read-$baud.md"
done
