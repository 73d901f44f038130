#!/bin/bash
# Load on the local print interface with wrk, loopback only: GET /health and POST /print (a
# small order with a unique id per request), 10 connections for 10 s each, with keep-alive and
# with a new connection per request; nginx with a one-line static /health under the same wrk
# settings is the yardstick. Also times the print service's own submit for the same order, and
# counts the system calls (strace -c) and context switches (/proc) per keep-alive /health request
# of both servers.
# Run `make bench` first, or pass the build folder. Needs wrk, nginx-light and strace (Debian).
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
  # No cap on the requests of one kept-alive connection: ours has none either.
  keepalive_requests 1000000;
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

# The context switches of a process and its children, all threads: voluntary plus involuntary.
switches() {
  local total=0 pid
  for pid in "$@" $(pgrep -P "$(echo "$@" | tr ' ' ,)" || true); do
    total=$((total + $(cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/{s+=$2} END{print s+0}')))
  done
  echo "$total"
}

# System calls per request: strace counts them while one connection sends a fixed number of
# keep-alive GET /health requests, one after the other.
cat >"$work/sequential.py" <<'PY'
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
request = b"GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"
for _ in range(count):
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0])
    while len(body) < length:
        body += s.recv(65536)
PY
syscalls() {  # name port pid...
  local name=$1 port=$2 count=2000
  shift 2
  if ! command -v strace >/dev/null; then echo "strace is missing: no system call counts" >&2; return; fi
  local args=()
  for pid in "$@" $(pgrep -P "$(echo "$@" | tr ' ' ,)" || true); do args+=(-p "$pid"); done
  strace -c -f -o "$work/$name.strace" "${args[@]}" 2>/dev/null &
  local tracer=$!
  # strace has attached once the first traced request goes through slowly enough to see it.
  sleep 1
  python3 "$work/sequential.py" "$port" "$count" || echo "$name: the sequential requests failed" >&2
  kill -INT "$tracer" && wait "$tracer" 2>/dev/null || true
  local calls
  calls=$(awk '$NF == "total" {print $4}' "$work/$name.strace")
  echo "SYSCALLS $name $(python3 -c "print(${calls:-0} / $count)")" >"$work/$name.syscalls"
}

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
requests = re.search(r"(\d+) requests in", text)
print(requests.group(1), file=open(sys.argv[2] + ".count", "w"))
PY
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cpus; wrk -t2 -c10 -d$duration"
before=$(switches "$server_pid")
run ours-health-keepalive "http://127.0.0.1:$ours/health"
echo "SWITCHES ours $before $(switches "$server_pid")" >"$work/ours.switches"
before=$(switches "$nginx_pid")
run nginx-health-keepalive "http://127.0.0.1:$theirs/health"
echo "SWITCHES nginx $before $(switches "$nginx_pid")" >"$work/nginx.switches"
run ours-health-1conn "http://127.0.0.1:$ours/health" -t1 -c1
run ours-health-close "http://127.0.0.1:$ours/health" -H "Connection: close"
run nginx-health-close "http://127.0.0.1:$theirs/health" -H "Connection: close"
run ours-print-keepalive "http://127.0.0.1:$ours/print" -s "$work/print.lua"
run ours-print-close "http://127.0.0.1:$ours/print" -s "$work/print.lua" -H "Connection: close"
syscalls ours "$ours" "$server_pid"
syscalls nginx "$theirs" "$nginx_pid"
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
for who in ("ours", "nginx"):
    per = []
    path = os.path.join(work, who + ".syscalls")
    if os.path.exists(path):
        per.append(f"{float(open(path).read().split()[2]):.1f} system calls")
    _, _, before, after = open(os.path.join(work, who + ".switches")).read().split()
    count = int(open(os.path.join(work, who + "-health-keepalive.txt.count")).read())
    per.append(f"{(int(after) - int(before)) / count:.2f} context switches")
    print(f"keep-alive /health per request, {who}: " + ", ".join(per))
print(f"print service submit, alone: {submit_us:.0f} us per order")
for mode in ("keepalive", "close"):
    per_request_us = 1e6 / rps["ours-print-" + mode]
    print(f"POST /print ({mode}): {per_request_us:.0f} us per request, {per_request_us / submit_us:.2f}x the submit time")
PY
