#!/bin/sh
# Times our customer receipt against the node yardstick (bench/receipt.mjs) and prints the ratio
# ours / theirs (below 1: ours is faster). Run `make bench` first, or pass the receipt_bench binary.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/zarvo-core/receipt_bench}
[ -x "$bin" ] || { echo "no $bin: run make bench first" >&2; exit 1; }
[ -d "$here/node_modules/@napi-rs/canvas" ] || npm ci --prefix "$here" --no-audit --no-fund >&2

ours=$("$bin" --benchmark_filter='BM_Receipt80mm' --benchmark_format=json)
theirs=$(node "$here/receipt.mjs" 50)
python3 - "$ours" "$theirs" <<'PY'
import json, sys
ours = json.loads(sys.argv[1])["benchmarks"]
theirs = json.loads(sys.argv[2])
one = next(b for b in ours if b["name"].endswith("threads:1"))
eight = next(b for b in ours if b["name"].endswith("threads:8"))
def ms(b):
    return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
print(f"ours, one thread:    {ms(one):8.2f} ms per receipt")
print(f"ours, eight threads: {ms(eight):8.2f} ms per receipt (wall time / receipts)")
print(f"node yardstick:      {theirs['ms_per_receipt']:8.2f} ms per receipt "
      f"({theirs['ms_drawing']:.2f} ms of it drawing, the rest encoding)")
print(f"ratio ours/theirs:   {ms(one) / theirs['ms_per_receipt']:8.3f} (one thread)")
PY
