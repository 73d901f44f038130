#!/bin/bash
# The agent window's memory over a lunch: the desktop application with its agent window shown,
# signed in to the test back office (the AppSync simulator on loopback), which publishes 2 cloud
# orders a second for one kitchen printer on 127.0.0.1 (about 4 agent events a second reach the
# page); the printer goes away for a minute every 5 minutes and /health is polled every second.
# Samples the WebKit web process's PSS, USS, RSS and anonymous memory (and the application's RSS)
# every 30 s and reports the least-squares slope of each after the first 10 minutes. PSS and USS
# move by tens of MiB whenever other programs map or drop the same libraries; the anonymous
# memory (the page's and the engine's heap) is the figure a busy machine does not disturb.
#   bench/webmem.sh [BUILD]          MINUTES (35), WARMUP (10), RATE (2), HIDDEN=1, KEEP=folder for the samples
# Run `make bench` first, or pass the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
app=$build/app/zarvo-pos
peer=$here/../tests/peers/backoffice
[ -x "$app" ] || { echo "no $app: run make bench first" >&2; exit 1; }
[ -d "$peer/node_modules" ] || { echo "no $peer/node_modules: run scripts/install-deps" >&2; exit 1; }
[[ "${IN_SESSION:-}" == 1 ]] || exec env IN_SESSION=1 dbus-run-session -- "$0" "$@"

minutes=${MINUTES:-35}
warmup=${WARMUP:-10}
T=$(mktemp -d)
# With KEEP the samples are written there as they come, so a long run can be watched.
samples=${KEEP:-$T}/samples
mkdir -p "$(dirname "$samples")"
PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] && { cp -r "$T"/app.log "$XDG_CONFIG_HOME"/zarvo/logs "$KEEP"/ 2>/dev/null || true; }
  rm -rf "$T"
}
trap cleanup EXIT
export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}

# The back office, letting in the build's own access value as the real one does.
access=$(sed -n 's/^ZARVO_ACCESS_KEY:STRING=//p' "$build/CMakeCache.txt")
printf '%s' "$access" >"$T/access"; chmod 600 "$T/access"
node "$peer/server.js" --port-file "$T/office-port" --issuer https://issuer.zarvo.test \
  --access-value-file "$T/access" --parent $$ >"$T/office.log" 2>&1 & PIDS+=($!)
wait_for 60 test -s "$T/office-port" || { cat "$T/office.log" >&2; echo "the back office did not start" >&2; exit 1; }
office="http://127.0.0.1:$(cat "$T/office-port")/graphql"
printer=$(free_port)
health=$(free_port)
closed=$(free_port)

mkdir -p "$XDG_CONFIG_HOME/zarvo"; chmod 700 "$XDG_CONFIG_HOME/zarvo"
cat >"$XDG_CONFIG_HOME/zarvo/config.json" <<JSON
{"apiUrl": "$office", "apiKey": "lunch-key", "adminUrl": "",
 "onboarded": true, "autoStart": false, "autoOpenPos": false, "posUrl": "http://127.0.0.1:$closed",
 "http": {"enabled": true, "port": $health, "allowedOrigins": [], "allowRaw": false},
 "printers": [{"id": "k1", "endpoint": {"kind": "socket", "host": "127.0.0.1", "port": $printer},
   "channelId": "*", "channelName": "All", "collectionIds": ["12"], "collectionName": "Kitchen",
   "multiple": false, "type": "normal", "withPrice": true, "withSound": false, "active": true}]}
JSON

mkfifo "$T/fd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$T/fd" >/dev/null 2>&1 & PIDS+=($!)
read -r -t 20 n <"$T/fd"; export DISPLAY=":$n"
openbox --sm-disable >/dev/null 2>&1 & PIDS+=($!)
wait_for 20 xprop -root _NET_SUPPORTING_WM_CHECK || { echo "openbox did not start" >&2; exit 1; }

"$app" >"$T/app.log" 2>&1 & app_pid=$!; PIDS+=($app_pid)
wait_for 60 xdotool search --onlyvisible --name '^zarvo-pos$' || { echo "no agent window" >&2; exit 1; }
wait_for 60 curl -sf "http://127.0.0.1:$health/health" || { echo "the local interface did not start" >&2; exit 1; }
grep -qF "print worker started" "$XDG_CONFIG_HOME"/zarvo/logs/*.log 2>/dev/null ||
  wait_for 60 grep -qF "print worker started" "$XDG_CONFIG_HOME"/zarvo/logs/*.log ||
  { echo "the agent did not start" >&2; exit 1; }

# HIDDEN=1: the agent window closed to the tray, as it sits while the till shows the
# point-of-sale window; the page still gets every event.
if [[ "${HIDDEN:-}" == 1 ]]; then
  wmctrl -c zarvo-pos
  wait_for 20 bash -c '! xdotool search --onlyvisible --name "^zarvo-pos\$"' || { echo "the window did not hide" >&2; exit 1; }
fi
load0=$(cut -d' ' -f1-3 /proc/loadavg)
summary=$(python3 "$here/lunch.py" --office "$office" --printer-port "$printer" --health "http://127.0.0.1:$health/health" \
  --minutes "$minutes" --rate "${RATE:-2}" --samples "$samples" --root "$app_pid")
kill -0 "$app_pid" 2>/dev/null || { echo "the application ended during the run" >&2; exit 1; }
echo "load: $load0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end, on $(nproc) CPUs"
echo "lunch of $minutes min: $summary"
python3 - "$samples" "$warmup" <<'PY'
import sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
warm = float(sys.argv[2]) * 60
def slope(col):
    pts = [(r[0] / 3600, r[col] / 1024) for r in rows if r[0] >= warm]
    n = len(pts)
    if n < 3:
        return float("nan")
    mx = sum(p[0] for p in pts) / n
    my = sum(p[1] for p in pts) / n
    return sum((x - mx) * (y - my) for x, y in pts) / sum((x - mx) ** 2 for x, _ in pts)
first = next(r for r in rows if r[0] >= warm)
last = rows[-1]
for col, name in ((1, "web process PSS"), (2, "web process USS"), (3, "web process RSS"), (4, "web process anonymous"),
                  (5, "application RSS")):
    print(f"{name}: {rows[0][col] / 1024:.0f} MiB at the start, {first[col] / 1024:.0f} MiB at {warm / 60:.0f} min, "
          f"{last[col] / 1024:.0f} MiB at the end; slope after {warm / 60:.0f} min {slope(col):+.1f} MiB/h"
          + (" (goal <= 10)" if col in (1, 4) else ""))
PY
