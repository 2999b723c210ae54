#!/usr/bin/env bash
# Sets the machine up, builds the viewer and runs it against the bundled local
# proctor stand-in (tools/proctor_peer.py on 127.0.0.1). The viewer shows on
# $DISPLAY, or on a private Xvfb when none is set. The terminal becomes the
# stand-in's console. Arguments go to the viewer (for example -offline).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target programs

stage="$root/build/stage"
run="$root/build/run"
port=${EXAMORA_PEER_PORT:-22005}
# The viewer connects to the port its config.ini names.
sed -i "s/^port=[0-9]*/port=$port/" "$stage/config.ini"
# Every run is a fresh exam: the viewer would otherwise take the examinee
# back to where the previous run left the sample exam.
rm -rf "$stage/exam_data" "$stage/offlineResult" "$run"
mkdir -p "$run"

say() { printf '%s\n' "$*"; }

own_display=${DISPLAY:-}
# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
ensure_display

# Offline (-offline): the sample exam as an offline package to pick in the viewer.
for arg in "$@"; do
  if [ "$arg" = -offline ]; then
    python3 "$root/tools/exam_package.py" "$root/tools/sample_exam/questions.json" "$root/build/sample_exam" \
      --offline "$root/tools/sample_exam/offline_user.json" >/dev/null
    say "offline package to pick in the viewer: $root/build/sample_exam/offline.zip"
  fi
done

peer='' viewer='' follower='' console="$run/console"
stop() {
  trap - EXIT INT TERM
  # The viewer first: it puts the display's settings back before its X server goes.
  if [ -n "$viewer" ] && kill -0 "$viewer" 2>/dev/null; then
    kill -TERM "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
  fi
  [ -n "$peer" ] && kill "$peer" 2>/dev/null
  [ -n "$follower" ] && kill "$follower" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  rm -f "$console"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The stand-in reads its commands from a named pipe: this terminal writes
# into it, and so can any other (echo end_exam > build/run/console).
rm -f "$console"
mkfifo "$console"
exec 4<>"$console"
: >"$run/stand-in.txt"
# It builds the sample exam and plays tools/sample_exam/scenario.txt.
python3 "$root/tools/proctor_peer.py" --port "$port" --answers "$run/answers" \
  --scenario "$root/tools/sample_exam/scenario.txt" <&4 >"$run/stand-in.txt" 2>&1 &
peer=$!
until grep -q "listening on" "$run/stand-in.txt" 2>/dev/null; do
  if ! kill -0 "$peer" 2>/dev/null; then
    reason=$(tail -n 1 "$run/stand-in.txt")
    say "run.sh: the proctor stand-in did not start (${reason#proctor stand-in: }), so neither did the viewer;" \
      "EXAMORA_PEER_PORT=<free port> bash scripts/run.sh picks another port." >&2
    exit 1
  fi
  sleep 0.2
done
# What the stand-in prints (every packet) shows here.
tail -n +1 -f "$run/stand-in.txt" 4<&- &
follower=$!

# The emulated system store (registry, taskbar ...) of this run stays in the build folder.
export EXAMORA_SYSTEM_STORE=${EXAMORA_SYSTEM_STORE:-$root/build/system-store}
"$stage/Examora" "$@" >"$run/viewer.txt" 2>&1 4<&- &
viewer=$!

say ""
if [ -n "$own_display" ]; then
  say "The viewer runs on your display $DISPLAY: full screen, above every window, with the keyboard."
  say "Ctrl+Q in the viewer closes it; the console below also works from another terminal."
else
  say "The viewer runs unseen on the private display $DISPLAY (1280x1024)."
  say "To look at it: type 'screenshot' below, or: DISPLAY=$DISPLAY import -window root shot.png"
fi
say "Its output: $run/viewer.txt; its log: $stage/log/ (code page 949: iconv -f cp949)."
say "This terminal is the proctor's console: 'help' lists the commands (start_exam 600, change_time 120,"
say "end_exam, drop, close_viewer ...); from another terminal: echo COMMAND > $console"
say "The answers the stand-in receives: $run/answers/. Ctrl+C stops the viewer, the stand-in and the display."
say ""

shots=0
pending=''
terminal=0
[ -t 0 ] && terminal=1
while kill -0 "$viewer" 2>/dev/null && kill -0 "$peer" 2>/dev/null; do
  if [ "$terminal" = 0 ]; then
    sleep 1
    continue
  fi
  part='' got=0
  IFS= read -r -t 1 part || got=$?
  # More than 128: no whole line within the second (what came of it is kept);
  # else the terminal closed (Ctrl+D).
  if [ "$got" -gt 128 ]; then
    pending+=$part
    continue
  fi
  line=$pending$part
  pending=''
  if [ "$got" -ne 0 ]; then
    terminal=0
    say "(console closed: echo COMMAND > $console still works)"
    continue
  fi
  case "$line" in
    screenshot)
      shots=$((shots + 1))
      import -window root "$run/screen-$shots.png" && say "picture: $run/screen-$shots.png"
      ;;
    help)
      sed -n '/^Commands come/,/^Commands go/p' "$root/tools/proctor_peer.py"
      say "  screenshot                    a picture of the viewer's display (run.sh)"
      ;;
    *) printf '%s\n' "$line" >&4 ;;
  esac
done
if ! kill -0 "$viewer" 2>/dev/null; then
  status=0
  wait "$viewer" || status=$?
  viewer=''
  say "The viewer ended (status $status)."
else
  say "The stand-in ended; closing the viewer."
fi
