#!/usr/bin/env bash
# Sets the machine up, builds the viewer and runs it against the bundled local
# proctor peer (tools/proctor_peer.py on 127.0.0.1). The viewer shows on
# $DISPLAY, or on a private Xvfb when none is set. Arguments go to the viewer
# (for example -offline).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target programs

stage="$root/build/stage"
port=${EXAMORA_PEER_PORT:-22005}
# The staged config.ini already names 127.0.0.1:22005; another port is written here.
if [ "$port" != 22005 ]; then
  printf '[app]\r\nsrc=html\r\nlang=ko_KR\r\n[server]\r\naddr=127.0.0.1\r\nport=%s\r\n[seat]\r\nno=1\r\n[render]\r\nmethod=image\r\n' \
    "$port" >"$stage/config.ini"
fi

# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
ensure_display

# Offline (-offline): the sample exam as an offline package to pick in the viewer.
for arg in "$@"; do
  if [ "$arg" = -offline ]; then
    python3 "$root/tools/exam_package.py" "$root/tools/sample_exam/questions.json" "$root/build/sample_exam" \
      --offline "$root/tools/sample_exam/offline_user.json"
    echo "offline package: $root/build/sample_exam/offline.zip"
  fi
done

# The stand-in builds the sample exam and runs it (tools/sample_exam/scenario.txt).
python3 "$root/tools/proctor_peer.py" --port "$port" --scenario "$root/tools/sample_exam/scenario.txt" &
peer=$!
trap 'kill "$peer" 2>/dev/null; [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null' EXIT

# The emulated system store (registry, taskbar ...) of this run stays in the build folder.
export EXAMORA_SYSTEM_STORE=${EXAMORA_SYSTEM_STORE:-$root/build/system-store}
"$stage/Examora" "$@"
