#!/usr/bin/env bash
# The composer in the real window (WebKitGTK on a private X display), on the demo mail. Prints
# each figure beside its goal. Usage:
#   bench/composer_bench.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build}/src/zarvo
result=$(mktemp)
trap 'rm -f "$result"' EXIT
bench/page_bench.sh "$program" bench/composer_bench.js "$result"

python3 - "$result" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if "error" in r:
    sys.exit("the page failed: " + r["error"])
rows = [
    ("New Email, first open (code loaded), to the focused field painted", r["firstOpen"], 100),
    ("  later opens (median of 10)", r["laterOpen"], 30),
    ("  the same, slowest", r["laterOpenMax"], 30),
    ("  of which the open itself, to the field focused (median)", r["openScript"], None),
    ("a key in a 10,000-word draft, to the next frame (median of 30)", r["key"], 16),
    ("  the same, slowest", r["keyMax"], 16),
    ("saving before quitting with 25 MiB of attachments (median of 3)", r["flush"], 5000),
    ("  the same, slowest", r["flushMax"], 5000),
]
for name, value, goal in rows:
    verdict = "" if goal is None else ("met" if value <= goal else "missed")
    goal_text = "" if goal is None else f"goal <= {goal} ms"
    print(f"{name:<70} {value:8.1f} ms  {goal_text:<16} {verdict}")
PY
