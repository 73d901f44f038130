#!/bin/bash
# Start-up and memory of the desktop application beside the smallest WebKitGTK program, measured
# in the same run on a private Xvfb display with openbox and a session bus of its own:
#   - cold start to the first paint of the agent window (the window is mapped and its content is
#     no longer black), median of RUNS starts each;
#   - in the same starts, cold start to the print agent running: the time stamp in the daily log
#     of "print worker started", the line its print service writes as start-up brings up the
#     agent of a configured till. The till's back office, control channel and station are a
#     closed loopback port, so the agent runs (and retries) with no network beyond loopback;
#   - memory of the whole process tree (the program and its WebKit processes, from
#     /proc/*/smaps_rollup), idle: the application 10 s after start with its window closed to the
#     tray, the yardstick with its one blank view shown; in the first MEM_RUNS starts (3), each as
#     the ratio to the yardstick of the same start, median and spread. PSS shares each library
#     page among the processes that map it, so it moves with every other WebKit program on the
#     machine; USS (private pages) and RSS (all resident pages) are given beside it.
# Run `make bench` first, or pass the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
app=$build/app/zarvo-pos
minimal=$build/app/minimal-webkit
watcher=$build/sni-watcher
for f in "$app" "$minimal"; do [ -x "$f" ] || { echo "no $f: run make bench first" >&2; exit 1; }; done
[[ "${IN_SESSION:-}" == 1 ]] || exec env IN_SESSION=1 dbus-run-session -- "$0" "$@"

runs=${RUNS:-5}
mem_runs=${MEM_RUNS:-3}
((mem_runs <= runs)) || mem_runs=$runs
T=$(mktemp -d)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$T"; }
trap cleanup EXIT
export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
# A port nothing listens on: the kernel's pick of a free one, let go at once.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A configured, onboarded till with one kitchen station, neither launching at login nor opening
# the point-of-sale window.
write_config() {
  mkdir -p "$XDG_CONFIG_HOME/zarvo"; chmod 700 "$XDG_CONFIG_HOME/zarvo"
  cat >"$XDG_CONFIG_HOME/zarvo/config.json" <<JSON
{"apiUrl": "http://127.0.0.1:$closed/graphql", "apiKey": "bench-key", "adminUrl": "http://127.0.0.1:$closed/graphql",
 "onboarded": true, "autoStart": false, "autoOpenPos": false, "posUrl": "http://127.0.0.1:$closed",
 "printers": [{"id": "k1", "endpoint": {"kind": "socket", "host": "127.0.0.1", "port": $closed},
   "channelId": "*", "channelName": "All", "collectionIds": ["12"], "collectionName": "Kitchen",
   "multiple": false, "type": "normal", "withPrice": true, "withSound": false, "active": true}]}
JSON
}
mkfifo "$T/fd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$T/fd" >/dev/null 2>&1 & PIDS+=($!)
read -r -t 20 n <"$T/fd"; export DISPLAY=":$n"
openbox --sm-disable >/dev/null 2>&1 & PIDS+=($!)
[ -x "$watcher" ] && { "$watcher" >/dev/null 2>&1 & PIDS+=($!); }
sleep 1

now_ms() { date +%s%3N; }
# first_paint TITLE COMMAND...: ms from the start to a mapped window whose content is not black.
first_paint() {
  local title=$1; shift
  local t0; t0=$(now_ms)
  "$@" >/dev/null 2>&1 & local pid=$!
  echo "$t0" >"$T/t0"
  local w=""
  while :; do
    w=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)
    if [[ -n "$w" ]] && [[ $(import -window "$w" png:- 2>/dev/null | convert - -format '%[fx:mean>0.02]' info: 2>/dev/null) == 1 ]]; then
      break
    fi
    (( $(now_ms) - t0 < 60000 )) || { echo "no paint of $title" >&2; break; }
    sleep 0.02
  done
  echo $(( $(now_ms) - t0 )) "$pid"
}
# tree_mem_kb PID: "PSS USS RSS" in KiB of the process and its children, summed.
tree_mem_kb() {
  local root=$1 pids=("$1") p
  for stat in /proc/[0-9]*/stat; do
    p=${stat#/proc/}; p=${p%/stat}
    local ppid; ppid=$(awk '{print $4}' "$stat" 2>/dev/null || true)
    [[ "$ppid" == "$root" ]] && pids+=("$p")
  done
  for p in "${pids[@]}"; do cat "/proc/$p/smaps_rollup" 2>/dev/null || true; done |
    awk '/^Pss:/ {pss += $2} /^Private_(Clean|Dirty):/ {uss += $2} /^Rss:/ {rss += $2}
         END {printf "%d %d %d\n", pss, uss, rss}'
}
# agent_running_ms: ms from the last start (t0 written by first_paint) to the time stamp of the
# agent's running line in the daily log (local time, as the log writes it).
agent_running_ms() {
  local stamp="" deadline=$(( $(now_ms) + 60000 ))
  while [[ -z "$stamp" ]]; do
    stamp=$(grep -h -m1 -F "print worker started" "$XDG_CONFIG_HOME"/zarvo/logs/*.log 2>/dev/null | cut -c1-23 || true)
    [[ -n "$stamp" ]] && break
    (( $(now_ms) < deadline )) || { echo "the agent did not start" >&2; return 1; }
    sleep 0.02
  done
  echo $(( $(date -d "$stamp" +%s%3N) - $(cat "$T/t0") ))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a app_ms agent_ms min_ms
: >"$T/mem"
for i in $(seq "$runs"); do
  rm -rf "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
  write_config
  read -r ms pid < <(first_paint zarvo-pos "$app"); app_ms+=("$ms")
  ms=$(agent_running_ms) || { kill "$pid"; exit 1; }
  agent_ms+=("$ms")
  if ((i <= mem_runs)); then
    sleep 2; wmctrl -c zarvo-pos; sleep 8; app_mem=$(tree_mem_kb "$pid")
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  read -r ms pid < <(first_paint minimal-webkit "$minimal"); min_ms+=("$ms")
  if ((i <= mem_runs)); then sleep 10; echo "$app_mem $(tree_mem_kb "$pid")" >>"$T/mem"; fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
a=$(printf '%s\n' "${app_ms[@]}" | median); r=$(printf '%s\n' "${agent_ms[@]}" | median); m=$(printf '%s\n' "${min_ms[@]}" | median)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
echo "first paint, median of $runs: zarvo-pos ${a} ms, minimal WebKitGTK ${m} ms, ratio $(awk "BEGIN{printf \"%.2f\", $a/$m}") (target 1.5)"
# One line per measure: the medians in MiB and the ratio's median with its spread over the starts.
python3 - "$T/mem" <<'PY'
import statistics, sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
for k, name in enumerate(("PSS", "USS", "RSS")):
    app = [r[k] for r in rows]
    yard = [r[3 + k] for r in rows]
    ratios = [a / y for a, y in zip(app, yard)]
    target = " (target 1.3)" if name == "PSS" else ""
    print(f"{name} idle, median of {len(rows)}: zarvo-pos {statistics.median(app) / 1024:.0f} MiB (window hidden), "
          f"minimal WebKitGTK {statistics.median(yard) / 1024:.0f} MiB, ratio {statistics.median(ratios):.2f} "
          f"(spread {min(ratios):.2f}-{max(ratios):.2f}){target}")
PY
echo "agent running, median of $runs: zarvo-pos ${r} ms (\"print worker started\" in the log; first paint ${a} ms)"
