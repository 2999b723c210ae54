#!/usr/bin/env python3
"""Start-up and memory of the viewer beside WebKitGTK's MiniBrowser, in one run.

For each program, a few rounds alternating, on a private Xvfb of 1024x768
(or $DISPLAY with --display-from-env):
  - launch to first page call: the viewer's page calls connect at start (after
    its first host calls: configuration, texts, session), which reaches a
    loopback port the probe listens on; so the figure bounds the first call
    from above;
  - launch to first paint: the window's picture first shows page content;
  - PSS: the proportional set size over the program and every process it
    started (WebKit's web and network processes), 3 s after the first paint;
    and "alone": the same pages counted as PSS would count them if no other
    program shared them (as on a kiosk PC; other browsers running on this
    machine lower the PSS of ours). It needs root to read page frames.
MiniBrowser shows the viewer's first screen as a file: the same document, its
style sheet and its Korean texts, without the scripts that ask the host.

  python3 bench/startup/startup_bench.py [--build build] [--rounds 5]
"""
import argparse
import html
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"  # in libwebkit2gtk-4.1-0
PSS_GOAL_MB = 170


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    for n in range(150, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return xvfb, ":%d" % n
            time.sleep(0.1)
        xvfb.kill()
        xvfb.wait()
    sys.exit("could not start Xvfb")


def program_folder(stage, folder, port):
    """A copy of the staged program folder whose config.ini names the port."""
    os.makedirs(folder)
    for name in os.listdir(stage):
        if name in ("exam_data", "offlineResult", "log"):
            continue
        source = os.path.join(stage, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, name))
        else:
            shutil.copy2(source, os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "log"))
    with open(os.path.join(folder, "config.ini"), "w", newline="") as f:
        f.write("[app]\r\nsrc=html\\index.html\r\nlang=ko_KR\r\n[server]\r\naddr=127.0.0.1\r\nport=%d\r\n"
                "[seat]\r\nno=1\r\n[render]\r\nmethod=image\r\n" % port)


def static_page(path):
    """The viewer's first screen as a plain file for MiniBrowser."""
    with open(os.path.join(ROOT, "pages", "res", "index.html"), encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(ROOT, "pages", "html", "lang", "message_ko_KR.json"), encoding="utf-8") as f:
        texts = json.load(f)
    text = text.replace("<style>body { visibility: hidden; }</style>", "")
    text = re.sub(r'<script src="res://[^"]*"></script>\n?', "", text)
    css = "file://" + os.path.join(ROOT, "pages", "html", "css", "main.css")
    text = text.replace("</head>", '<link rel="stylesheet" href="%s">\n</head>' % css)
    text = re.sub(r'(data-text="(\w+)"[^>]*>)(</)',
                  lambda m: m.group(1) + html.escape(texts.get(m.group(2), m.group(2))) + m.group(3), text)
    filled = {"who": texts["seatNo"].replace("{0}", "1"), "linkLabel": texts["disconnected"],
              "seatText": texts["seatNo"].replace("{0}", "1"),
              "connectStatus": texts["connecting"].replace("{0}", "127.0.0.1")}
    for element, value in filled.items():
        text = re.sub(r'(id="%s"[^>]*>)(</)' % element, lambda m: m.group(1) + html.escape(value) + m.group(2), text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def probe(probe_path, env, command, port=None, cwd=None):
    args = [probe_path, "--timeout", "30000"]
    if port:
        args += ["--port", str(port)]
    out = subprocess.run(args + ["--"] + command, env=env, cwd=cwd, capture_output=True, text=True, timeout=60)
    figures = dict(pair.split("=") for pair in out.stdout.split())
    return {key: float(value) for key, value in figures.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--display-from-env", action="store_true")
    options = parser.parse_args()
    stage = os.path.join(options.build, "stage")
    probe_path = os.path.join(options.build, "bench", "startup", "startup_probe")
    for needed in (os.path.join(stage, "Examora"), probe_path, MINIBROWSER):
        if not os.path.exists(needed):
            sys.exit("missing: %s (build the programs and startup_probe; MiniBrowser is in libwebkit2gtk-4.1-0)"
                     % needed)

    xvfb = None
    if options.display_from_env and os.environ.get("DISPLAY"):
        display = os.environ["DISPLAY"]
    else:
        xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="examora-startup-")
    try:
        port = free_port()
        folder = os.path.join(work, "program")
        program_folder(stage, folder, port)
        page = os.path.join(work, "first_screen.html")
        static_page(page)
        home = os.path.join(work, "home")
        os.makedirs(home, mode=0o700)
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({
            "DISPLAY": display, "HOME": home, "XDG_RUNTIME_DIR": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_STATE_HOME": os.path.join(home, "state"),
            "EXAMORA_SYSTEM_STORE": os.path.join(work, "system-store"),
            # No drives, no sound card, no system bus: nothing of the machine is read or changed.
            "EXAMORA_DEVICE_TABLE": os.devnull,
            "ALSA_CONFIG_PATH": os.path.join(ROOT, "tests", "support", "no-sound-card.conf"),
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/examora-bench-has-no-system-bus",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "NO_AT_BRIDGE": "1",
        })
        viewer, mini = [], []
        for _ in range(options.rounds):
            viewer.append(probe(probe_path, env, [os.path.join(folder, "Examora")], port=port, cwd=folder))
            mini.append(probe(probe_path, env, [MINIBROWSER, "--private", "file://" + page]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if xvfb:
            xvfb.kill()
            xvfb.wait()

    def median(runs, key):
        # A figure that did not come (-1), or memory that could not be read (0), counts as missing.
        values = [run[key] for run in runs if run[key] > 0]
        return statistics.median(values) if values else float("nan")

    print("%d rounds each, medians (ms from launch; memory over all processes, MB)" % options.rounds)
    print("%-12s %8s %12s %16s %8s %8s %6s" % ("program", "window", "first paint", "first page call", "PSS",
                                              "alone", "procs"))
    for name, runs in (("Examora", viewer), ("MiniBrowser", mini)):
        print("%-12s %8.0f %12.0f %16s %8.1f %8.1f %6.0f" % (
            name, median(runs, "map_ms"), median(runs, "paint_ms"),
            "%.0f" % median(runs, "call_ms") if name == "Examora" else "-", median(runs, "pss_kb") / 1024,
            median(runs, "alone_kb") / 1024, median(runs, "processes")))
    call, paint = median(viewer, "call_ms"), median(viewer, "paint_ms")
    mini_paint = median(mini, "paint_ms")
    pss = median(viewer, "pss_kb") / 1024
    print("first page call / MiniBrowser first paint: %.2f (goal <= 1.00)" % (call / mini_paint))
    print("first paint / MiniBrowser first paint: %.2f" % (paint / mini_paint))
    print("viewer PSS %.1f MB (goal < %d MB), %.1f MB with nothing else sharing its pages; MiniBrowser %.1f MB"
          % (pss, PSS_GOAL_MB, median(viewer, "alone_kb") / 1024, median(mini, "pss_kb") / 1024))


if __name__ == "__main__":
    main()
