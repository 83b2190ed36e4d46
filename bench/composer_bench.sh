#!/usr/bin/env bash
# The composer in the real window (WebKitGTK on a private X display), on the demo mail. Prints
# each figure beside its goal. Usage:
#   bench/composer_bench.sh [build folder, default build]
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
cp bench/composer_bench.js "$tmp/hook/page.js"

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
