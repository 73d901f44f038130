#!/bin/bash
# Load on the local print interface with wrk, loopback only: GET /health and POST /print (a
# small order with a unique id per request), 10 connections for 10 s each, with keep-alive and
# with a new connection per request; nginx with a one-line static /health under the same wrk
# settings is the yardstick. Also times the print service's own submit for the same order.
# Run `make bench` first, or pass the build folder. Needs wrk and nginx-light (Debian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
server=$build/zarvo-core/local_api_server
[ -x "$server" ] || { echo "no $server: run make bench first" >&2; exit 1; }
for tool in wrk nginx; do
  command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "$tool is missing (apt-get install wrk nginx-light)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
duration=${DURATION:-10s}
work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Our interface: it runs until its standard input closes.
mkfifo "$work/in"
"$server" serve <"$work/in" >"$work/server.out" &
server_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
ours=$(awk '/^port /{print $2}' "$work/server.out")
[ -n "$ours" ] || { echo "the interface did not start" >&2; exit 1; }

# The yardstick.
theirs=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    location = /health { default_type application/json; return 200 '{"ok":true}'; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/nginx/error.log" 3>&- &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$theirs/health" && break; sleep 0.1; done

cat >"$work/print.lua" <<'LUA'
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end
local n = 0
function request()
  n = n + 1
  local body = string.format('{"id":"wrk-%s-%d-%d","createdAt":"2026-12-21T12:00:00+08:00","items":[{"name":"Tea","quantity":1,"price":1500,"kitchen":true,"categories":["food"],"options":[]}]}', os.time(), tid, n)
  return wrk.format("POST", "/print", {["Content-Type"] = "application/json"}, body)
end
LUA

run() {  # name url [extra wrk args]
  local name=$1 url=$2
  shift 2
  wrk -t2 -c10 -d"$duration" --latency "$@" "$url" >"$work/$name.txt" 2>&1
  python3 - "$name" "$work/$name.txt" <<'PY'
import re, sys
name, text = sys.argv[1], open(sys.argv[2]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
def ms(v, unit):
    return float(v) * {"us": 1e-3, "ms": 1, "s": 1000}[unit]
p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", text)
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
sock = re.search(r"Socket errors: (.*)", text)
print(f"{name:28s} {rps:10.0f} req/s   p99 {ms(*p99.groups()):7.2f} ms"
      + (f"   non-2xx {errors.group(1)}" if errors else "") + (f"   socket errors: {sock.group(1)}" if sock else ""))
print(f"RPS {name} {rps}", file=open(sys.argv[2] + ".rps", "w"))
PY
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cpus; wrk -t2 -c10 -d$duration"
run ours-health-keepalive "http://127.0.0.1:$ours/health"
run nginx-health-keepalive "http://127.0.0.1:$theirs/health"
run ours-health-close "http://127.0.0.1:$ours/health" -H "Connection: close"
run nginx-health-close "http://127.0.0.1:$theirs/health" -H "Connection: close"
run ours-print-keepalive "http://127.0.0.1:$ours/print" -s "$work/print.lua"
run ours-print-close "http://127.0.0.1:$ours/print" -s "$work/print.lua" -H "Connection: close"
exec 3>&-
wait "$server_pid" 2>/dev/null || true
server_pid=""
submit=$("$server" submit 500 | awk '/submit_us_mean/{print $2}')

python3 - "$work" "$submit" <<'PY'
import sys, glob, os
work, submit_us = sys.argv[1], float(sys.argv[2])
rps = {}
for f in glob.glob(os.path.join(work, "*.rps")):
    _, name, v = open(f).read().split()
    rps[name] = float(v)
for mode in ("keepalive", "close"):
    print(f"/health ours/nginx ({mode}): {rps['ours-health-' + mode] / rps['nginx-health-' + mode]:.3f}")
print(f"print service submit, alone: {submit_us:.0f} us per order")
for mode in ("keepalive", "close"):
    per_request_us = 1e6 / rps["ours-print-" + mode]
    print(f"POST /print ({mode}): {per_request_us:.0f} us per request, {per_request_us / submit_us:.2f}x the submit time")
PY
