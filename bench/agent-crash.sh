#!/bin/bash
# The agent crash test at length: the whole agent (a child process on the back-office simulator's
# order stream, with a kitchen and a bar station on loopback printers) killed with SIGKILL at
# random moments while orders are published, KILLS times, then checked from the spool, the log
# and the printers' bytes. Prints the figures: kills, orders published, received and held by the
# spool, tickets, tickets printed twice, corrupt spool files, lost orders, interrupted orders
# resubmitted (and, from older notes, dropped), and the load average.
#
#   bench/agent-crash.sh [KILLS] [SEED] [BUILD]     (defaults: 300, 2027, build)
#
# BUILD is a test build (`make test` makes build/); the test program is built there if missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kills=${1:-300}
seed=${2:-2027}
build=${3:-$here/../build}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target agent_crash_test >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date +%s)
status=0
ZARVO_CI=1 ZARVO_AGENT_CRASH_KILLS=$kills ZARVO_AGENT_CRASH_SEED=$seed \
  "$build/zarvo-core/agent_crash_test" --gtest_filter='AgentCrash.Killed*' >"$out" 2>&1 || status=$?
grep -E '^agent crash:' "$out" || { tail -50 "$out"; exit 1; }
echo "time: $(( $(date +%s) - start )) s; load: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$status" -ne 0 ]; then
  grep -E 'Failure|never printed|printed .* times|twice|not the send' -A1 "$out" | head -40
  echo "FAILED"
  exit "$status"
fi
