#!/usr/bin/env bash
# Sets the machine up, builds the viewer and runs it against the bundled local
# proctor stand-in (tools/proctor_peer.py on 127.0.0.1). The viewer shows on
# $DISPLAY, or on a private Xvfb when none is set. Standard input becomes the
# stand-in's console. Arguments go to the viewer (for example -offline, which
# starts no stand-in). The viewer's system bus is a private one on which a
# logind stand-in (tools/logind_stand_in.py) answers a power-off by printing it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
run="$build/run"

say() { printf '%s\n' "$*"; }

# One run at a time: a second one would clear the first's exam data, console
# and logs. The lock (descriptor 9) is held while this script runs and is not
# handed to the programs it starts ("9>&-"), so none of them keeps it.
mkdir -p "$run"
exec 9>>"$run/lock"
if ! flock -n 9; then
  say "run.sh: another run.sh is running from $root (it holds $run/lock); stop that one first." >&2
  exit 1
fi

bash "$root/scripts/setup.sh" 9>&-
cmake -S "$root" -B "$build" -G Ninja >/dev/null 9>&-
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's parallel jobs (every core by default).
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target programs 9>&-

stage="$build/stage"
port=${EXAMORA_PEER_PORT:-22005}
offline=0
for arg in "$@"; do
  if [ "$arg" = -offline ]; then offline=1; fi
done
# The viewer connects to the port its config.ini names.
sed -i "s/^port=[0-9]*/port=$port/" "$stage/config.ini"
# Every run is a fresh exam: the viewer would otherwise take the examinee
# back to where the previous run left the sample exam.
rm -rf "$stage/exam_data" "$stage/offlineResult"
find "$run" -mindepth 1 -maxdepth 1 ! -name lock -exec rm -rf {} +

peer='' viewer='' follower='' bus='' logind='' tick='' console="$run/console"
# Waits (at most the seconds given) until the process is gone, whether it is
# this shell's child or not; true when it is.
gone() {
  local pid=$1 tenths=$(($2 * 10))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$tenths" -gt 0 ] || return 1
    tenths=$((tenths - 1))
    sleep 0.1
  done
}
# Waits until the viewer's session (the viewer, its WebKit processes and
# their sandboxes) is empty; what is left after the time given is killed.
session_gone() {
  local tenths=$(($1 * 10))
  while [ -n "$(pgrep -s "$viewer_session" 2>/dev/null)" ]; do
    if [ "$tenths" -le 0 ]; then
      pkill -KILL -s "$viewer_session" 2>/dev/null
      sleep 0.2
      return 1
    fi
    tenths=$((tenths - 1))
    sleep 0.1
  done
}
viewer_session=''
# Ends what this run started, whatever of it is still there, and returns only
# once it has ended. The viewer goes first: as it ends it puts back the
# display's settings and the emulated system store, so its X server and its
# bus go after it.
stop() {
  trap - EXIT INT TERM
  set +e
  if [ -n "$viewer" ]; then
    kill -TERM "$viewer" 2>/dev/null
    gone "$viewer" 30 || kill -KILL "$viewer" 2>/dev/null
    wait "$viewer" 2>/dev/null
  fi
  [ -z "$viewer_session" ] || session_gone 10
  for pid in $tick $peer $follower $logind $bus; do
    kill "$pid" 2>/dev/null
  done
  for pid in $tick $peer $follower $logind $bus; do
    gone "$pid" 10 || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -f "$console"
  # The private X server is not this shell's child: it is waited for until
  # it has gone, and with it its socket.
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null
    gone "$XVFB_PID" 10 || kill -KILL "$XVFB_PID" 2>/dev/null
  fi
}
# Ctrl+C in the terminal reaches only this script (the viewer and what it
# starts run in a session of their own): it is passed on to the viewer as
# the close it is, the one the examinee's Ctrl+Q makes, and the rest is
# stopped once the viewer has ended (the loop below notices). A second Ctrl+C
# ends the viewer at once. Before the viewer runs, Ctrl+C stops the script.
interrupted=0
interrupt() {
  if [ -z "$viewer" ] || ! kill -0 "$viewer" 2>/dev/null; then exit 130; fi
  if [ "$interrupted" = 0 ]; then
    say "Ctrl+C: the viewer closes as at Ctrl+Q (the pages take their leave); a second Ctrl+C ends it at once."
  fi
  interrupted=1
  kill -INT "$viewer" 2>/dev/null
}
trap stop EXIT
trap interrupt INT
trap 'exit 143' TERM

own_display=${DISPLAY:-}
# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
ensure_display 9>&-
trap stop EXIT

# The viewer's system bus: a private dbus-daemon on which the logind stand-in
# owns logind's name, so that a power-off the viewer is asked for (the
# console's `shutdown`) is printed and reaches nothing on this machine. Both
# run in a session of their own, out of reach of the terminal's Ctrl+C, until
# the viewer has ended.
cat >"$run/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$run/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
setsid dbus-daemon --config-file="$run/system-bus.conf" --nofork --nopidfile --print-address=1 \
  </dev/null >"$run/system-bus.address" 2>"$run/system-bus.txt" 9>&- &
bus=$!
until [ -s "$run/system-bus.address" ]; do
  if ! kill -0 "$bus" 2>/dev/null; then
    say "run.sh: the private system bus did not start: $(tail -n 1 "$run/system-bus.txt")" >&2
    exit 1
  fi
  sleep 0.1
done
address=$(head -n 1 "$run/system-bus.address")
# Debian's interpreter, for which python3-gi is installed.
setsid /usr/bin/python3 "$root/tools/logind_stand_in.py" "$address" </dev/null >"$run/logind.txt" 2>&1 9>&- &
logind=$!
until grep -q "ready on" "$run/logind.txt"; do
  if ! kill -0 "$logind" 2>/dev/null; then
    say "run.sh: the logind stand-in did not start: $(tail -n 1 "$run/logind.txt")" >&2
    exit 1
  fi
  sleep 0.1
done
followed=("$run/logind.txt")

if [ "$offline" = 1 ]; then
  # The sample exam as an offline package to pick in the viewer.
  python3 "$root/tools/exam_package.py" "$root/tools/sample_exam/questions.json" "$build/sample_exam" \
    --offline "$root/tools/sample_exam/offline_user.json" >/dev/null 9>&-
else
  # The stand-in reads its commands from a named pipe: this script writes
  # standard input's lines into it, and so can any other terminal
  # (echo end_exam > build/run/console).
  rm -f "$console"
  mkfifo "$console"
  exec 4<>"$console"
  : >"$run/stand-in.txt"
  # It builds the sample exam and plays tools/sample_exam/scenario.txt.
  python3 "$root/tools/proctor_peer.py" --port "$port" --answers "$run/answers" --screenshots "$run" \
    --scenario "$root/tools/sample_exam/scenario.txt" <&4 >"$run/stand-in.txt" 2>&1 9>&- &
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
  followed=("$run/stand-in.txt" "${followed[@]}")
fi
# What the stand-ins print (every packet, every power request) shows here.
tail -q -n +1 -f "${followed[@]}" 4<&- 9>&- &
follower=$!

# The emulated system store (registry, taskbar ...) of this run stays in the build folder.
export EXAMORA_SYSTEM_STORE=${EXAMORA_SYSTEM_STORE:-$build/system-store}
# The viewer runs in a session of its own, with the WebKit processes it
# starts: the terminal's Ctrl+C reaches none of them, only this script, which
# passes it on. This shell has no job control, so the viewer is no process
# group leader and setsid makes the session without a fork: $! is the viewer.
DBUS_SYSTEM_BUS_ADDRESS=$address setsid "$stage/Examora" "$@" >"$run/viewer.txt" 2>&1 4<&- 9>&- &
viewer=$!
viewer_session=$viewer

say ""
if [ -n "$own_display" ]; then
  say "The viewer starts on your display $DISPLAY: full screen, above every window, with the keyboard."
  say "Ctrl+Q in the viewer closes it."
else
  say "The viewer starts unseen on the private display $DISPLAY (1280x1024)."
  say "To look at it: DISPLAY=$DISPLAY import -window root shot.png"
fi
say "Its output: $run/viewer.txt; its log: $stage/log/ (code page 949: iconv -f cp949)."
say "Its system bus is private: a power-off it is asked for goes to the logind stand-in, which only prints it."
if [ "$offline" = 1 ]; then
  say "Offline: the sample exam's package to pick in the viewer is $build/sample_exam/offline.zip."
  say "Ctrl+C stops the viewer and what this script started."
else
  if [ -t 0 ]; then
    say "This terminal is the proctor's console: 'help' lists the commands (start_exam 600, change_time 120,"
    say "end_exam, drop, close_viewer, screenshot ...); from another terminal: echo COMMAND > $console"
  else
    say "Standard input is the proctor's console, a command a line ('help' lists them);"
    say "from a terminal: echo COMMAND > $console"
  fi
  say "The answers the stand-in receives: $run/answers/. Ctrl+C stops the viewer and what this script started."
fi
say ""

pending=''
reading=1
if [ "$offline" = 1 ]; then reading=0; fi
while kill -0 "$viewer" 2>/dev/null && { [ "$offline" = 1 ] || [ "$interrupted" = 1 ] || kill -0 "$peer" 2>/dev/null; }; do
  if [ "$reading" = 0 ]; then
    # Waited for with the wait builtin, which a trapped Ctrl+C interrupts at
    # once: a Ctrl+C that comes just as a foreground sleep ends by itself is
    # taken by bash for one the sleep handled, and its trap never runs.
    sleep 1 &
    tick=$!
    wait "$tick"
    tick=''
    continue
  fi
  part='' got=0
  IFS= read -r -t 1 part || got=$?
  # More than 128: no whole line within the second (what came of it is kept);
  # else standard input ended (Ctrl+D, the end of a pipe or file).
  if [ "$got" -gt 128 ]; then
    pending+=$part
    continue
  fi
  line=$pending$part
  pending=''
  if [ "$got" -ne 0 ]; then
    reading=0
    say "(standard input ended: echo COMMAND > $console still works)"
    [ -n "$line" ] || continue
  fi
  # Every line goes to the stand-in, as one written to the console does
  # (help and screenshot included).
  printf '%s\n' "$line" >&4
done
if kill -0 "$viewer" 2>/dev/null; then
  say "The stand-in ended; closing the viewer."
  exit 0
fi
status=0
wait "$viewer" || status=$?
viewer=''
say "The viewer ended (status $status)."
if [ "$interrupted" = 1 ]; then exit 130; fi
if [ "$status" -ne 0 ]; then
  # The reason is in what it printed.
  say "run.sh: the viewer failed; its output ($run/viewer.txt):" >&2
  tail -n 20 "$run/viewer.txt" >&2
  exit "$status"
fi
