# Shared by scripts/wine-tests and bench/wine/read-temp (sourced, POSIX sh).
# wine_setup makes a fresh prefix in $TMP with COM1 at the link $TMP/com1;
# start_sim puts a qv64k-sim there; wine_cleanup ends both and removes $TMP.
# Needs: TMP (a fresh folder), SIM (the native qv64k-sim).

# Debian's wine64 has no `wine` on PATH: take the loader from the package.
WINE=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)
WINESERVER=$(dpkg -L wine64 2>/dev/null | grep '/wineserver64$' | head -n 1)

wine_installed() { [ -n "$WINE" ] && [ -x "$WINE" ] && [ -n "$WINESERVER" ]; }

SIM_PID=""

wine_cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; SIM_PID=""; fi
  # Ends this prefix's server and its processes; returns once it is gone.
  [ -d "${WINEPREFIX:-/nonexistent}" ] && timeout 30 "$WINESERVER" -k 2>/dev/null
  rm -rf "$TMP"
}

# Runs a Windows program with a ceiling, so a hang fails instead of blocking.
wine_run() { timeout 120 "$WINE" "$@"; }

wine_setup() {
  export WINEPREFIX="$TMP/prefix"
  # Without these a new prefix waits for ever on the Mono and Gecko installers.
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  export WINEDEBUG=-all
  export XDG_CONFIG_HOME="$TMP/config"
  export HOME="$TMP/home"
  mkdir -p "$XDG_CONFIG_HOME" "$HOME"
  unset DISPLAY WAYLAND_DISPLAY
  _start=$(date +%s)
  if ! timeout 180 "$WINE" wineboot --init >"$TMP/wineboot.log" 2>&1; then
    echo "wine: the prefix did not initialise:" >&2
    cat "$TMP/wineboot.log" >&2
    return 1
  fi
  # COM1 is our pty link. Wine's mount manager rewrites dosdevices/comN from
  # its Ports key each time the server starts, so the key is what sets it.
  if ! wine_run reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$TMP/com1" /f >/dev/null 2>&1; then
    echo "wine: cannot set COM1 in the prefix" >&2
    return 1
  fi
  "$WINESERVER" -w
  # One server for all programs rather than one each.
  "$WINESERVER" -p >"$TMP/wineserver.log" 2>&1
  echo "wine: prefix ready in $(( $(date +%s) - _start )) s"
}

# start_sim ARGS...: a fresh qv64k-sim on $TMP/com1 (log in $TMP/sim.log).
start_sim() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; SIM_PID=""; fi
  rm -f "$TMP/com1"
  "$SIM" --link "$TMP/com1" "$@" >"$TMP/sim.log" 2>&1 &
  SIM_PID=$!
  _i=0
  while [ ! -L "$TMP/com1" ] && [ $_i -lt 200 ]; do sleep 0.05; _i=$((_i + 1)); done
  [ -L "$TMP/com1" ] || { echo "wine: qv64k-sim did not start:" >&2; cat "$TMP/sim.log" >&2; return 1; }
}
