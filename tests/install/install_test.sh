#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a packager gets:
# one program folder under lib/examora with everything the viewer expects
# beside it, a launcher in bin/, the data folders writable by their group;
# then runs the installed viewer once through its launcher on the test
# display and ends it as the session's end would.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill -KILL "$viewer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
folder="$work/prefix/lib/examora"
for f in Examora libsonvar.so libexamora_webext.so ExamoraPrefs downloader Pointfix config.ini proclist MouseCursor.KOR headset_test.mp3; do
  [ -f "$folder/$f" ] || fail "$f missing from the program folder"
done
for d in log exam_data offlineResult html viewer; do
  [ -d "$folder/$d" ] || fail "folder $d missing from the program folder"
done
for d in log exam_data offlineResult; do
  mode=$(stat -c %a "$folder/$d")
  [ "$mode" = 2775 ] || fail "$d has mode $mode, not 2775"
done
[ -x "$work/prefix/bin/examora" ] || fail "no launcher bin/examora"
# Nothing of the program folder lies loose in the prefix.
for f in config.ini proclist log Examora headset_test.mp3; do
  [ ! -e "$work/prefix/$f" ] || fail "$f lies in the prefix itself"
done
loose=$(ls -A "$work/prefix" | grep -vx -e bin -e lib || true)
[ -z "$loose" ] || fail "loose in the prefix: $loose"

[ -n "${DISPLAY:-}" ] || fail "no display"
export EXAMORA_SYSTEM_STORE="$work/store"
# No drives at all: the start-up check never reads the machine's own devices.
export EXAMORA_DEVICE_TABLE=/dev/null
# The viewer's power-off goes to logind on the system bus: nothing listens here.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/examora-tests-have-no-system-bus"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"
"$work/prefix/bin/examora" >"$work/viewer.out" 2>&1 &
viewer=$!
for _ in $(seq 1 50); do
  sleep 0.2
  kill -0 "$viewer" 2>/dev/null || { cat "$work/viewer.out"; fail "the installed viewer ended by itself"; }
done
[ "$(readlink -f "/proc/$viewer/cwd")" = "$(readlink -f "$folder")" ] || fail "the viewer does not run in its program folder"
kill -TERM "$viewer"
for _ in $(seq 1 100); do
  kill -0 "$viewer" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$viewer" 2>/dev/null; then fail "the viewer did not end on SIGTERM"; fi
viewer=""
echo "install layout and first run: ok"
