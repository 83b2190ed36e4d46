#!/usr/bin/env bash
# Runs a page script in the real window (WebKitGTK on a private X display, demo mode) through the
# program's test hook and writes what it answers as JSON. Used by the page benches:
#   bench/page_bench.sh <program> <page script> <result file>
set -euo pipefail
program=$1
script=$2
result=$3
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
cp "$script" "$tmp/hook/page.js"

env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR DISPLAY=":$display" GDK_BACKEND=x11 GTK_A11Y=none \
  NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" \
  XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" ZARVO_DEMO= \
  ZARVO_TEST_HOOK="$tmp/hook" dbus-run-session -- "$program" >/dev/null 2>&1
cp "$tmp/hook/result.json" "$result"
