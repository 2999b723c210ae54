# Sourced: ensure_display starts a private Xvfb when no display is set, and
# stops it when the calling shell exits. The server runs in a session of its
# own, so a Ctrl+C in the terminal does not reach it: the programs on it end
# first (the viewer puts the display's settings back as it ends), and whoever
# started it ends it last. It does not reset when its last client leaves, so
# a program that connects just then never meets a server in its reset.
ensure_display() {
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  export NO_AT_BRIDGE=1
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n pid
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    # In a command substitution there is no job control, so the server is
    # not a process group leader and setsid gives it a session without a
    # fork: $! is the server itself, in an interactive shell too.
    pid=$(setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 & echo $!)
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    # The display is this server's when its lock file names it: another
    # program may have taken the number in the meantime.
    if kill -0 "$pid" 2>/dev/null && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$pid" ]; then
      export DISPLAY=":$n"
      XVFB_PID=$pid
      trap 'kill "$XVFB_PID" 2>/dev/null' EXIT
      return 0
    fi
    kill "$pid" 2>/dev/null || true
  done
  echo "could not start Xvfb" >&2
  return 1
}
