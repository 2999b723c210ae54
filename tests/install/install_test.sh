#!/usr/bin/env bash
# Installs the build into throwaway roots (DESTDIR, prefix /usr) and checks
# what an administrator gets: one program folder with everything the viewer
# expects beside it, a launcher in bin/, the settings in /etc/examora (the
# installed config.ini unconfigured, an administrator's settings kept by a
# second install), the exam data in /var/lib/examora and the log in
# /var/log/examora, reached from the program folder through relative links;
# the data group created in the root installed into and given those folders,
# or, where that cannot be, a warning that says what to do. Nothing is
# installed outside the roots, and no account or group of this machine is
# made: the roots' own etc/group and etc/passwd (copies of this machine's,
# so the ids picked there are free here) get them.
#
# Then, as root only (ending with status 77, "skipped", otherwise), runs the
# installed viewer through its launcher as an examinee's account of the
# root, a member of the data group and nothing more, on a private Xvfb: the
# unconfigured viewer ends by itself without a box; once configured it
# reaches the proctor stand-in, takes the exam package into the exam data
# and writes its log, all through the links, and no box ever shows. An
# account outside the data group gets one box that names the folder it
# cannot write and the group, and the viewer ends.
#
# usage: install_test.sh [BUILD_DIR [SOURCE_DIR [INSTALL_DIR [DATA_GROUP]]]]
#   BUILD_DIR    a configured and built build folder (default: build/ of the
#                source tree this script is in)
#   SOURCE_DIR   the source tree (default: the one this script is in)
#   INSTALL_DIR  the program folder below the prefix, and DATA_GROUP the data
#                group: as the build was configured (its CMakeCache.txt)
# For example, as root for the whole test: sudo bash tests/install/install_test.sh
# (KEEP_WORK=1 keeps the temporary folder, with the installs' and the
# viewer's output, and says where it is.)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build}
source=${2:-$here}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null | head -n 1; }
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -x "$build/stage/Examora" ]; then
  echo "usage: $0 [BUILD_DIR [SOURCE_DIR [INSTALL_DIR [DATA_GROUP]]]]" >&2
  echo "$build is no built build folder (cmake -S . -B build -G Ninja && cmake --build build first)" >&2
  exit 2
fi
install_dir=${3:-$(cached EXAMORA_INSTALL_DIR)}
group=${4:-$(cached EXAMORA_DATA_GROUP)}
group=${group:-examora}
[ -n "$install_dir" ] || { echo "$0: no INSTALL_DIR given and none in $build/CMakeCache.txt" >&2; exit 2; }
work=$(mktemp -d)
# The examinee's account must reach the roots inside.
chmod 755 "$work"
viewer=""
stand_in=""
xvfb=""
display=""
cleanup() {
  for pid in $viewer $stand_in; do
    kill -KILL "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }
  done
  # The X server ends as asked, so it removes its socket and lock file.
  if [ -n "$xvfb" ]; then
    kill -TERM "$xvfb" 2>/dev/null && { wait "$xvfb" 2>/dev/null || true; }
  fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The numeric id of a name in a root's group or passwd file.
id_in() { awk -F: -v name="$2" '$1 == name { print $3 }' "$1"; }

root=$work/root
folder=$root/usr/$install_dir
machine_accounts=$(cat /etc/group /etc/passwd | cksum)
mkdir -p "$root/etc"
grep -v "^$group:" /etc/group >"$root/etc/group"
cp /etc/passwd "$root/etc/passwd"
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
for f in Examora libsonvar.so libexamora_webext.so ExamoraPrefs downloader Pointfix MouseCursor.KOR headset_test.mp3; do
  [ -f "$folder/$f" ] || fail "$f missing from the program folder"
done
for d in html viewer; do
  [ -d "$folder/$d" ] || fail "folder $d missing from the program folder"
done
[ -x "$root/usr/bin/examora" ] || fail "no launcher bin/examora"
# What is written or edited lies outside /usr; the program folder reaches it
# through relative links, which hold in any root.
while read -r name target; do
  [ -L "$folder/$name" ] || fail "$name in the program folder is no link"
  case "$(readlink "$folder/$name")" in /*) fail "$name is an absolute link";; esac
  [ "$(readlink -f "$folder/$name")" = "$(readlink -f "$root$target")" ] || fail "$name does not lead to $target"
  [ -e "$root$target" ] || fail "$target missing"
done <<EOF
config.ini /etc/examora/config.ini
proclist /etc/examora/proclist
exam_data /var/lib/examora/exam_data
offlineResult /var/lib/examora/offlineResult
log /var/log/examora
EOF
cmp "$root/etc/examora/config.ini" "$source/examinee/install/config.ini" || fail "the installed config.ini is not the unconfigured one"
grep -aq '^addr=.$' "$root/etc/examora/config.ini" || fail "the installed config.ini names a proctor PC"
loose=$(ls -A "$root" | grep -vx -e usr -e etc -e var || true)
[ -z "$loose" ] || fail "loose in the root: $loose"
loose=$(ls -A "$root/usr" | grep -vx -e bin -e lib || true)
[ -z "$loose" ] || fail "loose in the prefix: $loose"
# Only the root may give a folder to another group.
gid=$(id_in "$root/etc/group" "$group")
if [ "$(id -u)" = 0 ]; then
  [ -n "$gid" ] || { cat "$work/install.log"; fail "the install made no group $group in the root"; }
  grep -q "Created the group $group" "$work/install.log" || fail "the install did not say it made the group"
fi
for d in var/lib/examora/exam_data var/lib/examora/offlineResult var/log/examora; do
  mode=$(stat -c %a "$root/$d")
  [ "$mode" = 2770 ] || fail "$d has mode $mode, not 2770"
  if [ -n "$gid" ]; then
    [ "$(stat -c %g "$root/$d")" = "$gid" ] || fail "$d does not belong to the group $group"
  fi
done
if [ -z "$gid" ]; then
  grep -q "groupadd --system $group" "$work/install.log" || { cat "$work/install.log"; fail "no group, and no word of what to do"; }
fi

# A second install keeps the settings an administrator made.
printf '[app]\r\nsrc=html\r\n[server]\r\naddr=127.0.0.1\r\n[seat]\r\nno=7\r\n' >"$root/etc/examora/config.ini"
cp "$root/etc/examora/config.ini" "$work/configured.ini"
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install2.log" 2>&1 || { cat "$work/install2.log"; fail "second install"; }
cmp "$root/etc/examora/config.ini" "$work/configured.ini" || fail "a second install replaced the administrator's config.ini"
[ -L "$folder/config.ini" ] || fail "a second install left no link to config.ini"
cp "$source/examinee/install/config.ini" "$root/etc/examora/config.ini"

# A root without a group file (a package's tree), over an install of the
# earlier layout whose exam data still lies in the program folder: the data
# stays where it is, and the install says what the administrator must do.
bare=$work/bare
mkdir -p "$bare/usr/$install_dir/exam_data/PLAN/1001"
echo saved >"$bare/usr/$install_dir/exam_data/PLAN/1001/data.sav"
DESTDIR=$bare cmake --install "$build" --prefix /usr >"$work/bare.log" 2>&1 || { cat "$work/bare.log"; fail "install into a root without a group file"; }
[ "$(cat "$bare/usr/$install_dir/exam_data/PLAN/1001/data.sav")" = saved ] || fail "the earlier exam data was lost"
grep -q "exam_data is no link" "$work/bare.log" || fail "the earlier exam_data folder was not told"
for word in "groupadd --system $group" "chgrp $group" "adduser ACCOUNT $group"; do
  tr -s ' \n' ' ' <"$work/bare.log" | grep -qF "$word" || { cat "$work/bare.log"; fail "no group, and the install does not say: $word"; }
done
[ "$(stat -c %g "$bare/var/log/examora")" = "$(id -g)" ] || fail "without a group the log folder changed its group"

[ "$(cat /etc/group /etc/passwd | cksum)" = "$machine_accounts" ] || fail "the install changed this machine's accounts"

if [ "$(id -u)" != 0 ]; then
  echo "install layout: ok; running the viewer as an examinee's account needs root: skipped"
  exit 77
fi

# The examinee's account, as an administrator makes one (adduser examinee;
# adduser examinee examora): a group of its own, and the data group.
useradd --prefix "$root" --no-create-home --user-group --groups "$group" --shell /usr/sbin/nologin examinee
uid=$(id_in "$root/etc/passwd" examinee)
own_gid=$(id_in "$root/etc/group" examinee)
[ -n "$uid" ] && [ -n "$own_gid" ] || fail "no examinee account in the root"
home=$work/home
mkdir -p "$home"
chown "$uid:$own_gid" "$home"
chmod 700 "$home"
cp "$source/tests/support/no-sound-card.conf" "$work/no-sound-card.conf"
chmod 644 "$work/no-sound-card.conf"
printf -- '-- image name,shown name\r\n' >"$root/etc/examora/proclist"

# -noreset: the server does not reset when its last client leaves, so the
# next viewer never meets a server in the middle of its reset.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=:$(tr -d '\n' <"$work/display")
[ "$display" != ":" ] || fail "Xvfb did not start"

# The viewer as the examinee: its own user, its own group, the data group
# and no other (or the groups given); a home, runtime folder and system
# store of its own.
run_viewer() {
  local groups=${1:-$gid}
  env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home" \
    XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" EXAMORA_SYSTEM_STORE="$home/system-store" \
    EXAMORA_DEVICE_TABLE=/dev/null EXAMORA_AUDIO_SINK="fakesink sync=true" \
    ALSA_CONFIG_PATH="$work/no-sound-card.conf" NO_AT_BRIDGE=1 \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/examora-tests-have-no-system-bus" \
    setpriv --reuid="$uid" --regid="$own_gid" --groups="$groups" --inh-caps=-all \
    "$root/usr/bin/examora" >>"$work/viewer.out" 2>&1 &
  viewer=$!
}
# Every window shown on the display but the viewer's own frame: a box.
boxes() {
  DISPLAY=$display xdotool search --onlyvisible --name '' 2>/dev/null | while read -r window; do
    DISPLAY=$display xdotool getwindowname "$window" 2>/dev/null
  done | grep -vx -e 'Examora' -e '' || true
}
no_box() {
  local shown
  shown=$(boxes)
  [ -z "$shown" ] || { cat "$work/viewer.out"; fail "a box shows ($1): $shown"; }
}
daily_log() { cat "$root/var/log/examora/"*_event.log 2>/dev/null | iconv -f cp949 -t utf-8; }

# Unconfigured: the viewer ends by itself, silently, and has logged that.
run_viewer
for _ in $(seq 1 300); do
  kill -0 "$viewer" 2>/dev/null || break
  no_box "unconfigured"
  sleep 0.2
done
kill -0 "$viewer" 2>/dev/null && fail "the unconfigured viewer did not end"
viewer=""
daily_log | grep -q "App started" || fail "the unconfigured viewer logged nothing"
daily_log | grep -q "App terminated" || fail "the unconfigured viewer did not log its end"
# The screen stays silent, but the log and standard error say why.
daily_log | grep -q "Not started: config.ini is not set up (\[server\] addr is empty, \[seat\] no is 0)" ||
  { daily_log; fail "the unconfigured viewer did not log why it ended"; }
grep -q "^Examora: not started: config.ini is not set up" "$work/viewer.out" ||
  { cat "$work/viewer.out"; fail "the unconfigured viewer did not say why on standard error"; }

# An account outside the data group: one box (titled Examora: no frame is
# shown) that names the folder it cannot write and the group, no other box,
# and the viewer ends once it is closed; standard error says the same.
: >"$work/viewer.out"
run_viewer "$own_gid"
shown=""
for _ in $(seq 1 300); do
  shown=$(DISPLAY=$display xdotool search --onlyvisible --name '^Examora$' 2>/dev/null || true)
  [ -n "$shown" ] && break
  kill -0 "$viewer" 2>/dev/null || break
  sleep 0.2
done
[ -n "$shown" ] || { cat "$work/viewer.out"; fail "an account outside the data group got no box"; }
[ "$(printf '%s\n' "$shown" | wc -l)" = 1 ] || fail "an account outside the data group got $(printf '%s\n' "$shown" | wc -l) boxes"
no_box "outside the data group"
grep -q "^Examora: not started: this account cannot write $root/var/log/examora; it must be a member of the data group $group\$" \
  "$work/viewer.out" || { cat "$work/viewer.out"; fail "standard error does not name the log folder and the group"; }
DISPLAY=$display xdotool windowfocus --sync "$shown" key Return 2>/dev/null || true
for _ in $(seq 1 100); do
  kill -0 "$viewer" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$viewer" 2>/dev/null && fail "the viewer outside the data group did not end after its box"
viewer=""
no_box "outside the data group, after the box"

# The proctor stand-in, and the settings ExamoraPrefs would write.
cat >"$work/scenario.txt" <<EOF
wait activate 120
download_package
wait state 03 120
EOF
python3 "$source/tools/proctor_peer.py" --port 0 --no-console --scenario "$work/scenario.txt" \
  --answers "$work/answers" >"$work/stand-in.out" 2>&1 &
stand_in=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$work/stand-in.out")
  [ -n "$port" ] && break
  kill -0 "$stand_in" 2>/dev/null || break
  sleep 0.2
done
[ -n "$port" ] || { cat "$work/stand-in.out"; fail "the stand-in did not start"; }
printf '[app]\r\nsrc=html\r\nlang=ko_KR\r\n[server]\r\naddr=127.0.0.1\r\nport=%s\r\n[seat]\r\nno=3\r\n[render]\r\nmethod=image\r\n' \
  "$port" >"$root/etc/examora/config.ini"

run_viewer
outcome=""
for _ in $(seq 1 900); do
  no_box "configured"
  grep -q "scenario done" "$work/stand-in.out" && outcome=done && break
  grep -q "scenario failed" "$work/stand-in.out" && outcome=failed && break
  kill -0 "$viewer" 2>/dev/null || { outcome=ended; break; }
  sleep 0.2
done
[ "$outcome" = done ] || { cat "$work/viewer.out" "$work/stand-in.out"; fail "the viewer did not take the paper ($outcome)"; }
sleep 1
no_box "after the paper"
examinee_folder=$root/var/lib/examora/exam_data/PLAN2026/10003
[ -f "$examinee_folder/data.sav" ] || fail "no data.sav in the exam data"
[ -f "$examinee_folder/test.json" ] || fail "the package was not unpacked in the exam data"
for f in "$examinee_folder/data.sav" "$root/var/log/examora/$(date +%Y%m%d)_event.log"; do
  [ "$(stat -c '%u %g %a' "$f")" = "$uid $gid 660" ] || fail "$f is $(stat -c '%u %g %a' "$f"), not the examinee's in the data group, 660"
done
daily_log | grep -q "Packet Received" || fail "the viewer's log has no packet"
kill -TERM "$viewer"
for _ in $(seq 1 100); do
  kill -0 "$viewer" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$viewer" 2>/dev/null; then fail "the viewer did not end on SIGTERM"; fi
viewer=""
server=$xvfb
kill -TERM "$xvfb"
wait "$xvfb" 2>/dev/null || true
xvfb=""
# The socket may stand again only as another server's (a test running beside
# this one may take the number at once), never as this one's.
if [ -e "/tmp/.X11-unix/X${display#:}" ]; then
  owner=$(tr -d ' \n' <"/tmp/.X${display#:}-lock" 2>/dev/null || true)
  { [ -n "$owner" ] && [ "$owner" != "$server" ] && kill -0 "$owner" 2>/dev/null; } ||
    fail "the X server left its socket /tmp/.X11-unix/X${display#:}"
fi
echo "install layout, and the installed viewer as an examinee's account: ok"
