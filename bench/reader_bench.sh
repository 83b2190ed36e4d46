#!/usr/bin/env bash
# The thread list and the reader in the real window (WebKitGTK on a private X display), on the
# demo mail enlarged to 1,000 rows. Prints each figure beside its goal. Usage:
#   bench/reader_bench.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build}/src/zarvo
result=$(mktemp)
trap 'rm -f "$result"' EXIT
bench/page_bench.sh "$program" bench/reader_bench.js "$result"

python3 - "$result" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if "error" in r:
    sys.exit("the page failed: " + r["error"])
rows = [
    (f"list of {r['rows']} rows, answer to first paint (median)", r["listPainted"], 50),
    ("  the same, slowest of 15", r["listPaintedMax"], 50),
    ("  of which handling the answer and layout (median)", r["listLayout"], None),
    ("  the same list, the answer handled as a task between frames (median)",
     r["listPaintedAsTask"], 50),
    ("80 more rows near the list's end (median)", r["growStep"], None),
    ("  the same, slowest step", r["growStepMax"], None),
    (f"cached thread open to first height message (median of {r['opens']})", r["openCached"], 100),
    ("  the same, slowest", r["openCachedMax"], 100),
    ("archive from the toolbar to the next thread's first frame (median of 20)", r["archiveNext"], 50),
    ("  the same, slowest", r["archiveNextMax"], 50),
    ("undo to the row back on screen (median of 20)", r["undoBack"], 100),
    ("  the same, slowest", r["undoBackMax"], 100),
    ("next-email key to the next thread's first frame, cached (median of 20)", r["nextKey"], 50),
    ("  the same, slowest", r["nextKeyMax"], 50),
]
for name, value, goal in rows:
    verdict = "" if goal is None else ("met" if value <= goal else "missed")
    goal_text = "" if goal is None else f"goal <= {goal} ms"
    print(f"{name:<74} {value:7.1f} ms  {goal_text:<14} {verdict}")
PY
