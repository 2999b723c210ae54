# Sourced: ensure_display starts a private Xvfb when no display is set, and
# stops it when the calling shell exits.
ensure_display() {
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  export NO_AT_BRIDGE=1
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      export DISPLAY=":$n"
      XVFB_PID=$pid
      trap 'kill "$XVFB_PID" 2>/dev/null' EXIT
      return 0
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}
