#!/usr/bin/env bash
# The thread list and the reader in the real window (WebKitGTK on a private X display), on the
# demo mail enlarged to 1,000 rows. Prints each figure beside its goal. Usage:
#   bench/reader_bench.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build}/src/zarvo
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

exec 3> >(cat >"$tmp/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=$(tr -d '\n' <"$tmp/display")

mkdir -p "$tmp/hook" "$tmp/data/app.zarvo.mail" "$tmp/home" "$tmp/cache" "$tmp/config"
echo '{"onboarding":{"done":true}}' >"$tmp/data/app.zarvo.mail/settings.json"
cp bench/reader_bench.js "$tmp/hook/page.js"

env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR DISPLAY=":$display" GDK_BACKEND=x11 GTK_A11Y=none \
  NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" \
  XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" ZARVO_DEMO= \
  ZARVO_TEST_HOOK="$tmp/hook" dbus-run-session -- "$program" >/dev/null 2>&1

python3 - "$tmp/hook/result.json" <<'PY'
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
]
for name, value, goal in rows:
    verdict = "" if goal is None else ("met" if value <= goal else "missed")
    goal_text = "" if goal is None else f"goal <= {goal} ms"
    print(f"{name:<74} {value:7.1f} ms  {goal_text:<14} {verdict}")
PY
