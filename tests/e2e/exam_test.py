#!/usr/bin/env python3
"""One exam end to end: the viewer from the build's program folder and the
proctor stand-in, both on this machine.

Every run copies the program folder into a temporary folder, writes its
config.ini for a stand-in on a free loopback port, and starts the viewer on a
private Xvfb (1024x768) with the emulated system store, the browser's data and
ALSA's configuration inside the temporary folder. The test plays the examinee
with xdotool and the proctor through the stand-in's console, and checks what
reaches the stand-in, data.sav and the pages' log. Screenshots of each screen,
the viewer's output, its logs and what the stand-in printed are kept in
EXAMORA_TEST_OUTPUT (default: exam_end_to_end in the working folder), one
folder per test.

No command here shuts the machine down, updates or uninstalls: the viewer is
only ever asked to close.
"""
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.environ.get("EXAMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
STAGE = os.environ.get("EXAMORA_STAGE_DIR", os.path.join(SOURCE, "build", "stage"))
OUTPUT = os.path.abspath(os.environ.get("EXAMORA_TEST_OUTPUT", "exam_end_to_end"))
PEER = os.path.join(SOURCE, "tools", "proctor_peer.py")
SEAT = 3
SUNO = "10%03d" % SEAT
PLAN = "PLAN2026"


def run_quietly(*command, env=None):
    try:
        return subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired as error:
        return subprocess.CompletedProcess(command, -1, error.stdout or "", error.stderr or "")


class Xvfb:
    """A private X display of 1024x768."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        if not number.strip():
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class StandIn:
    """The proctor stand-in, driven through its console."""

    def __init__(self, folder, *extra):
        self.answers = os.path.join(folder, "answers")
        self.process = subprocess.Popen(
            [sys.executable, PEER, "--port", "0", "--answers", self.answers, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, encoding="utf-8", bufsize=1)
        self.lines = []
        self.fresh = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        found = self.wait_line(r"listening on 127\.0\.0\.1 port (\d+)", 180)
        self.port = int(re.search(r"port (\d+)", found).group(1))

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def count(self, pattern):
        return sum(1 for line in list(self.lines) if re.search(pattern, line))

    def wait_line(self, pattern, timeout=30, after=0):
        """The first line from index `after` on that matches."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in list(self.lines)[after:]:
                if re.search(pattern, line):
                    return line
            time.sleep(0.1)
        raise AssertionError("the stand-in never printed %r; it printed:\n%s" % (pattern, "\n".join(self.lines[-40:])))

    def received(self, action, after=0, timeout=30):
        """The params of the first request of that action received from index `after` on."""
        line = self.wait_line(r'^<- .*"action":"%s"' % action, timeout, after)
        return json.loads(line[3:]).get("params", {})

    def stored(self):
        path = os.path.join(self.answers, "%s_%s.json" % (PLAN, SUNO))
        if not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def stop(self):
        # Ended by SIGTERM, the stand-in removes its temporary folder.
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait(10)
        self.process.stdin.close()
        self.process.stdout.close()


class SmallDisk:
    """A small file system (tmpfs) of its own on a folder, seen only in a
    mount namespace that a process of its own holds (so it outlives a
    viewer killed and started again); nothing of the machine's own mounts
    changes. Root only: without the right, the test is skipped."""

    def __init__(self, folder, size):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs -o size=%s,mode=0777 tmpfs "$0" && echo ready && exec sleep 3600' % size, folder],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = self.process.stdout.readline()
        if said.strip() != "ready":
            self.stop()
            raise unittest.SkipTest("no small file system of the test's own: " + said.strip())
        # The namespace's files, as the test reaches them from outside it.
        self.root = "/proc/%d/root" % self.process.pid

    def launcher(self, cwd):
        """The command prefix that runs a program in the namespace."""
        return ["nsenter", "-t", str(self.process.pid), "-m", "--wd=" + cwd, "--"]

    def fill(self):
        """Takes every byte the file system has left."""
        block = b"f" * 4096
        with open(self.root + os.path.join(self.folder, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(block)
            except OSError:
                pass

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.process.stdout.close()


class Viewer:
    """The viewer in a program folder of its own (its exam_data on a small
    disk when one is given)."""

    def __init__(self, folder, display, port, disk=None):
        self.folder = os.path.join(folder, "program")
        os.makedirs(self.folder, exist_ok=True)  # a small disk's exam_data may stand in it
        self.disk = disk
        # The machine's block devices as the viewer sees them: no removable
        # one at start; plug() adds one.
        self.devices = os.path.join(folder, "devices")
        self.write_devices("sda fixed - /dev/sda\nsda1 fixed ext4 /\n")
        for name in os.listdir(STAGE):
            if name in ("exam_data", "offlineResult", "log"):
                continue
            source = os.path.join(STAGE, name)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(self.folder, name))
            else:
                shutil.copy2(source, os.path.join(self.folder, name))
        os.makedirs(os.path.join(self.folder, "log"))
        # Nothing forbidden: a program of the shipped list running elsewhere
        # on the machine must not refuse the test's viewer.
        with open(os.path.join(self.folder, "proclist"), "w", newline="") as f:
            f.write("-- image name,shown name\r\n")
        with open(os.path.join(self.folder, "config.ini"), "w", newline="") as f:
            f.write("[app]\r\nsrc=html\\index.html\r\nlang=ko_KR\r\n[server]\r\naddr=127.0.0.1\r\nport=%d\r\n"
                    "[seat]\r\nno=%d\r\n[render]\r\nmethod=image\r\n" % (port, SEAT))
        home = os.path.join(folder, "home")
        os.makedirs(home)
        # A steady text caret, so that a picture of a text box changes only
        # with its text.
        os.makedirs(os.path.join(home, "config", "gtk-3.0"))
        with open(os.path.join(home, "config", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink=false\n")
        self.env = dict(os.environ)
        self.env.update(private_home(home))
        self.env.update({
            "DISPLAY": display,
            "EXAMORA_SYSTEM_STORE": os.path.join(folder, "system-store"),
            # The start-up's media check and the media changes read this
            # table, never the machine's own devices.
            "EXAMORA_DEVICE_TABLE": self.devices,
            "ALSA_CONFIG_PATH": os.path.join(SOURCE, "tests", "support", "no-sound-card.conf"),
            # The headset check's sound plays in full, into no sound card.
            "EXAMORA_AUDIO_SINK": "fakesink sync=true",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "NO_AT_BRIDGE": "1",
            # The viewer's power-off goes to logind on the system bus: here
            # nothing listens there.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/examora-tests-have-no-system-bus",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.output = open(os.path.join(folder, "viewer.out"), "w")
        self.run()

    def run(self):
        launcher = self.disk.launcher(self.folder) if self.disk else []
        self.process = subprocess.Popen([*launcher, os.path.join(self.folder, "Examora")], cwd=self.folder,
                                        env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        self.window = None

    def kill_and_restart(self):
        """kill -9, and the viewer started again on the same folder."""
        self.process.kill()
        self.process.wait(10)
        self.run()

    def write_devices(self, table):
        with open(self.devices + ".new", "w") as f:
            f.write(table)
        os.replace(self.devices + ".new", self.devices)

    def plug(self):
        """A USB stick appears, mounted."""
        with open(self.devices) as f:
            table = f.read()
        self.write_devices(table + "sdb removable - /dev/sdb\nsdb1 removable vfat /media/examinee/USB\n")

    def examinee_folder(self):
        folder = os.path.join(self.folder, "exam_data", PLAN, SUNO)
        return self.disk.root + folder if self.disk else folder

    def saved_state(self):
        path = os.path.join(self.examinee_folder(), "data.sav")
        if not os.path.exists(path):
            return {}
        with open(path, encoding="cp949") as f:
            text = f.read()
        return json.loads(text) if text.strip() else {}

    def page_log(self):
        path = os.path.join(self.examinee_folder(), "log", "vwr_log.txt")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="cp949", errors="replace") as f:
            return f.read()

    def settle(self, action, timeout=30):
        """Waits until the viewer has received the proctor's command and its
        page has had time to show what follows."""
        wait_until(lambda: re.search(r'Packet Received: .*"action": "%s"' % action, self.daily_log()), timeout,
                   "the viewer to receive " + action)
        time.sleep(1.5)

    def daily_log(self):
        text = ""
        folder = os.path.join(self.folder, "log")
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="cp949", errors="replace") as f:
                text += f.read()
        return text

    def xdotool(self, *args):
        return run_quietly("xdotool", *args, env=self.env)

    def focus(self):
        if self.window is None:
            found = self.xdotool("search", "--sync", "--onlyvisible", "--name", "Examora")
            self.window = found.stdout.split()[0] if found.stdout.split() else None
        if self.window:
            self.xdotool("windowfocus", "--sync", self.window)

    def keys(self, *keys):
        self.focus()
        for key in keys:
            self.xdotool("key", "--delay", "80", key)
            time.sleep(0.25)

    def type(self, text):
        self.focus()
        self.xdotool("type", "--delay", "80", text)

    def pixels(self, area):
        """The screen's pixels in an area ("WxH+X+Y"), as raw bytes."""
        try:
            return subprocess.run(["import", "-window", "root", "-crop", area, "rgb:-"], env=self.env,
                                  capture_output=True, timeout=30).stdout
        except subprocess.TimeoutExpired:
            return b""

    def settled_change(self, area, before, timeout=20):
        """Waits until the area differs from `before` and then holds still
        for a moment: what was typed has been drawn."""
        deadline = time.monotonic() + timeout
        last = before
        while time.monotonic() < deadline:
            now = self.pixels(area)
            if now and now != before and now == last:
                return
            last = now
            time.sleep(0.2)
        raise AssertionError("the area %s never changed and settled" % area)

    def screenshot(self, path):
        time.sleep(0.5)  # the page has painted what it just changed
        run_quietly("import", "-window", "root", path, env=self.env)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.output.close()


def private_home(home):
    """The environment that gives a program the home folder given, with
    every per-user folder (settings, caches, browser storage) inside it."""
    return {
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_RUNTIME_DIR": home,
    }


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


# Run by hand without a build named, a missing viewer skips the test; from
# the build's test list it fails.
@unittest.skipUnless("EXAMORA_STAGE_DIR" in os.environ or os.path.exists(os.path.join(STAGE, "Examora")),
                     "the viewer is not built")
class ExamEndToEndTest(unittest.TestCase):
    def start(self, name, *stand_in_args, disk_size=None):
        self.folder = tempfile.mkdtemp(prefix="examora-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        disk = None
        if disk_size:
            disk = SmallDisk(os.path.join(self.folder, "program", "exam_data"), disk_size)
            self.addCleanup(disk.stop)
        self.output = os.path.join(OUTPUT, name)
        shutil.rmtree(self.output, True)
        os.makedirs(self.output)
        self.addCleanup(self.keep_output)
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.stand_in = StandIn(self.folder, *stand_in_args)
        self.addCleanup(self.stand_in.stop)
        self.viewer = Viewer(self.folder, self.xvfb.display, self.stand_in.port, disk)
        self.addCleanup(self.viewer.stop)

    def keep_output(self):
        """What the run left, beside its screenshots (runs after the viewer stopped)."""
        with open(os.path.join(self.output, "stand-in.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.stand_in.lines) + "\n")
        shutil.copy(os.path.join(self.folder, "viewer.out"), self.output)
        logs = os.path.join(self.viewer.folder, "log")
        if os.path.isdir(logs):
            shutil.copytree(logs, os.path.join(self.output, "log"))
        page_log = os.path.join(self.viewer.examinee_folder(), "log", "vwr_log.txt")
        if os.path.exists(page_log):
            shutil.copy(page_log, self.output)

    def shot(self, screen):
        self.viewer.screenshot(os.path.join(self.output, screen + ".png"))

    def activate(self):
        self.stand_in.received("activate", timeout=60)
        self.stand_in.wait_line(r'^-> .*"action": "activate"', 10)

    def test_an_exam_from_connection_to_submission(self):
        self.start("exam")
        stand_in, viewer = self.stand_in, self.viewer
        self.activate()
        params = stand_in.received("state")
        self.assertEqual(params["stateCd"], "01")
        self.shot("1-identify")

        mark = len(stand_in.lines)
        stand_in.command("download_package")
        self.assertEqual(stand_in.received("state", mark, 60)["stateCd"], "02")
        wait_until(lambda: stand_in.count(r'"stateCd":"03"'), 60, "the paper to arrive")
        self.assertTrue(os.path.exists(os.path.join(viewer.examinee_folder(), "test.json")))
        self.assertFalse(os.path.exists(os.path.join(viewer.examinee_folder(), "package.bin")))
        self.assertTrue(viewer.saved_state().get("paper"))
        self.shot("2-paper-received")
        viewer.keys("Return")  # the dialog's OK

        stand_in.command("start_prepare")
        viewer.settle("start_prepare")
        viewer.keys("Return")  # plays the headset sound, which ends after 2 s
        time.sleep(3)
        self.shot("3-prepare")  # the play button is back
        viewer.keys("Tab", "Tab", "Return")  # ... and the examinee is ready
        wait_until(lambda: stand_in.count(r'"stateCd":"04"'), 20, "the examinee to be ready")

        # Changes of time right behind the start and on through the switch to
        # the question viewer reach the main page, the moment between the
        # pages and the question viewer: each is applied, in the order sent.
        stand_in.command("start_exam 600")
        sent = list(range(559, 499, -1))
        for seconds in sent:
            stand_in.command("change_time %d" % seconds)
            time.sleep(0.02)
        wait_until(lambda: stand_in.count(r'"stateCd":"05"'), 30, "the question viewer")
        wait_until(lambda: 0 < viewer.saved_state().get("remainSec", 0) <= 500, 15, "the changed time in data.sav")

        # The page logs a change after it has saved it.
        def applied():
            return [int(seconds) for seconds in re.findall(r"remaining time set to (\d+) s", viewer.page_log())]
        wait_until(lambda: len(applied()) >= len(sent), 15, "every change of time in the page log")
        self.assertEqual(applied(), sent)
        self.assertNotIn("unhandled", viewer.page_log())
        self.shot("4-question")
        viewer.keys("2", "Next", "4", "Next", "1", "Next")
        viewer.type("HTML")
        expected = {"1": "2", "2": "4", "3": "1", "4": "HTML"}
        wait_until(lambda: stand_in.stored().get("answers") == expected, 20, "the answers at the proctor's PC")
        wait_until(lambda: viewer.saved_state().get("answers") == expected, 10, "the answers in data.sav")
        self.shot("5-answered")

        stand_in.command("change_time 200")
        wait_until(lambda: 0 < viewer.saved_state().get("remainSec", 0) <= 200, 15, "the new time in data.sav")
        self.shot("6-time-changed")

        # The link drops: the page marks it, keeps what the examinee answers
        # meanwhile, comes back after 10 s and sends all the answers again.
        mark = len(stand_in.lines)
        dropped = time.monotonic()
        stand_in.command("drop")
        stand_in.wait_line(r"disconnected", 10, mark)
        time.sleep(1)
        viewer.keys("Prior", "Prior", "Prior", "3")
        expected["1"] = "3"
        wait_until(lambda: viewer.saved_state().get("answers") == expected, 10, "the changed answer in data.sav")
        self.shot("7-disconnected")
        stand_in.received("activate", mark, 30)
        self.assertGreaterEqual(time.monotonic() - dropped, 9.0)
        again = stand_in.received("save_answer", mark, 15)
        self.assertEqual(again["answers"], expected)
        wait_until(lambda: stand_in.stored().get("answers") == expected, 10, "the answers at the proctor's PC")

        # A USB stick is plugged in during the exam: the proctor hears of it.
        viewer.plug()
        self.assertEqual(stand_in.received("detect_removable_disk", mark, 15), {"suno": SUNO})

        # The exam ends while the examinee types, well within the pause after
        # which typing is kept: what the box holds counts ("HTML56", or
        # "HTML5" when the last key reached the page after the end).
        viewer.keys("Next", "Next", "Next")
        time.sleep(1)
        answer_box = "620x80+140+620"  # the short answer's row at 1024x768
        before = viewer.pixels(answer_box)
        viewer.type("56")
        viewer.settled_change(answer_box, before)
        stand_in.command("end_exam")
        submitted = stand_in.received("submit", mark, 20)
        self.assertIn(submitted["answers"].get("4"), ("HTML5", "HTML56"))
        expected["4"] = submitted["answers"]["4"]
        self.assertEqual(submitted["answers"], expected)
        wait_until(lambda: stand_in.stored().get("submitted"), 10, "the stored submission")
        wait_until(lambda: viewer.saved_state().get("submitted"), 10, "the submission in data.sav")
        self.shot("8-finished")
        result = os.path.join(viewer.folder, "offlineResult", "result_%d.json" % SEAT)
        with open(result, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["answers"], expected)

        log = viewer.page_log()
        self.assertIn("[App Event (", log)
        self.assertIn("시험감독위원으로부터 시험지 다운로드를 완료했습니다.", log)

        stand_in.command("close_viewer")
        self.assertEqual(viewer.process.wait(30), 0)
        self.assertIn("수험자 프로그램 종료", viewer.page_log())

    def open_exam(self, seconds):
        """From activation to the question viewer: the paper fetched, the
        exam started with that many seconds."""
        stand_in, viewer = self.stand_in, self.viewer
        self.activate()
        stand_in.received("state")
        stand_in.command("download_package")
        wait_until(lambda: stand_in.count(r'"stateCd":"03"'), 60, "the paper to arrive")
        viewer.keys("Return")  # the dialog's OK
        stand_in.command("start_exam %d" % seconds)
        wait_until(lambda: stand_in.count(r'"stateCd":"05"'), 30, "the question viewer")
        time.sleep(1)

    def test_a_change_of_time_to_zero_ends_the_exam(self):
        self.start("time-zero")
        stand_in, viewer = self.stand_in, self.viewer
        self.open_exam(600)
        viewer.keys("2")
        wait_until(lambda: stand_in.stored().get("answers") == {"1": "2"}, 20, "the answer at the proctor's PC")
        mark = len(stand_in.lines)
        stand_in.command("change_time 0")
        submitted = stand_in.received("submit", mark, 15)
        self.assertEqual(submitted["answers"], {"1": "2"})
        self.assertEqual(submitted["remainSec"], 0)
        wait_until(lambda: viewer.saved_state().get("submitted"), 10, "the submission in data.sav")
        self.shot("finished")

    def test_a_confirmed_exam_stays_closed_after_a_full_disk_and_a_kill(self):
        """The disk of exam_data is full when the exam ends: the submission
        goes out, is confirmed, and its end reaches data.sav (through the
        room kept aside); killed and started again, the viewer shows the
        end and sends no second submission, nor a state below 06."""
        self.start("full-disk", disk_size="4m")
        stand_in, viewer = self.stand_in, self.viewer
        self.open_exam(600)
        viewer.keys("2")
        wait_until(lambda: viewer.saved_state().get("answers") == {"1": "2"}, 20, "the answer in data.sav")
        reserve = os.path.join(viewer.examinee_folder(), "data.sav.reserve")
        self.assertTrue(os.path.exists(reserve))
        viewer.disk.fill()
        mark = len(stand_in.lines)
        stand_in.command("end_exam")
        submitted = stand_in.received("submit", mark, 20)
        self.assertEqual(submitted["answers"], {"1": "2"})
        self.assertEqual(len(submitted["submitId"]), 16)
        stand_in.wait_line(r'"stateCd":"06"', 20, mark)
        wait_until(lambda: viewer.saved_state().get("stateCd") == "06", 20, "the end of the exam in data.sav")
        self.assertTrue(viewer.saved_state().get("submitted"))
        self.shot("finished-on-a-full-disk")

        mark = len(stand_in.lines)
        viewer.kill_and_restart()
        stand_in.received("activate", mark, 60)
        stand_in.wait_line(r'"stateCd":"06"', 30, mark)
        # The question viewer shows the end again.
        wait_until(lambda: viewer.page_log().count("answers submitted") == 2, 30, "the end shown again")
        time.sleep(5)
        self.shot("finished-after-restart")
        again = [line for line in stand_in.lines[mark:] if re.search(r'^<- .*"action":"(submit|save_answer)"', line)]
        self.assertEqual(again, [])
        states = re.findall(r'"stateCd":"(\d\d)"', "\n".join(l for l in stand_in.lines[mark:] if l.startswith("<- ")))
        self.assertEqual(set(states), {"06"})

    def test_a_refused_submission_goes_again_until_it_is_confirmed(self):
        """The proctor refuses the submission twice: it goes again by itself
        10 s after the first refusal and at once at the next end_exam, the
        same submission each time, until the proctor confirms it."""
        self.start("refused-submission")
        stand_in, viewer = self.stand_in, self.viewer
        self.open_exam(600)
        viewer.keys("4")
        wait_until(lambda: stand_in.stored().get("answers") == {"1": "4"}, 20, "the answer at the proctor's PC")
        stand_in.command("refuse_submit 2")
        mark = len(stand_in.lines)
        stand_in.command("end_exam")
        first = stand_in.received("submit", mark, 20)
        refused = time.monotonic()
        stand_in.wait_line(r'"resultCd": "900"', 10, mark)
        time.sleep(1.5)
        self.shot("submission-refused")
        again = stand_in.received("submit", len(stand_in.lines), 30)
        self.assertGreaterEqual(time.monotonic() - refused, 9.0)
        wait_until(lambda: stand_in.count(r'"resultCd": "900"') == 2, 10, "the second refusal")
        mark = len(stand_in.lines)
        stand_in.command("end_exam")
        last = stand_in.received("submit", mark, 20)
        stand_in.wait_line(r'"stateCd":"06"', 20, mark)
        for copy in (again, last):
            self.assertEqual(copy, first)
        self.assertEqual(first["answers"], {"1": "4"})
        self.assertTrue(stand_in.stored().get("submitted"))
        wait_until(lambda: viewer.saved_state().get("submitted"), 10, "the submission in data.sav")
        self.shot("submission-confirmed")

    def test_a_save_failure_box_holds_back_neither_the_submission_nor_the_close(self):
        """The disk of exam_data fills up mid-exam: the save-failure box goes
        up once, and while it stands the proctor's end_exam is submitted and
        close_viewer closes the viewer."""
        self.start("full-disk-box", disk_size="4m")
        stand_in, viewer = self.stand_in, self.viewer
        self.open_exam(600)
        viewer.keys("2")
        wait_until(lambda: viewer.saved_state().get("answers") == {"1": "2"}, 20, "the answer in data.sav")
        # The disk is full, and the room kept aside already spent.
        os.remove(os.path.join(viewer.examinee_folder(), "data.sav.reserve"))
        viewer.disk.fill()
        # A save the disk refuses: the box goes up (and takes the keys), the
        # answer goes out all the same.
        viewer.keys("3")
        wait_until(lambda: stand_in.stored().get("answers") == {"1": "3"}, 20, "the answer at the proctor's PC")
        viewer.keys("Next", "4")  # into the box: the page gets none of it
        time.sleep(12)  # the 10 s save comes and fails too
        boxes = viewer.xdotool("search", "--onlyvisible", "--name", "파일 저장 오류").stdout.split()
        self.assertEqual(len(boxes), 1)
        self.shot("save-failure-box")
        mark = len(stand_in.lines)
        stand_in.command("end_exam")
        self.assertEqual(stand_in.received("submit", mark, 20)["answers"], {"1": "3"})
        stand_in.command("close_viewer")
        self.assertEqual(viewer.process.wait(35), 0)

    def test_a_seat_refused_during_the_exam_sends_nothing_more_and_stays_off(self):
        self.start("refused-mid-exam")
        stand_in, viewer = self.stand_in, self.viewer
        self.open_exam(600)
        # The proctor refuses the seat from now on; the link drops, and the
        # viewer's new activation is answered 110.
        stand_in.command("refuse %d" % SEAT)
        mark = len(stand_in.lines)
        stand_in.command("drop")
        stand_in.received("activate", mark, 30)
        stand_in.wait_line(r'"resultCd": "110"', 10, mark)
        time.sleep(1.5)
        # Answers stay on the PC and nothing goes out under the number ...
        viewer.keys("3")
        wait_until(lambda: viewer.saved_state().get("answers") == {"1": "3"}, 10, "the answer in data.sav")
        time.sleep(2)
        self.shot("refused")
        sent = [line for line in stand_in.lines[mark:] if re.search(r'^<- .*"action":"(save_answer|state|submit)"', line)]
        self.assertEqual(sent, [])
        # ... and no new link is made after the next drop.
        connected = stand_in.count(r"viewer connected from")
        stand_in.command("drop")
        time.sleep(13)
        self.assertEqual(stand_in.count(r"viewer connected from"), connected)
        self.assertIsNone(viewer.process.poll())

    def test_a_refused_seat_is_told_so_and_not_reconnected(self):
        self.start("refused", "--refuse", str(SEAT))
        self.activate()
        self.stand_in.wait_line(r'"resultCd": "110"', 10)
        self.shot("dialog")
        self.stand_in.command("drop")
        time.sleep(13)
        self.assertEqual(self.stand_in.count(r"viewer connected from"), 1)
        self.assertIsNone(self.viewer.process.poll())

    def test_a_package_address_that_fails_shows_the_failure(self):
        self.start("package-404")
        stand_in, viewer = self.stand_in, self.viewer
        self.activate()
        stand_in.command("download_package /missing.bin")
        wait_until(lambda: "시험감독위원으로부터 시험지 다운로드에 실패하였습니다." in viewer.page_log(), 30,
                   "the failure line in the pages' log")
        self.assertFalse(viewer.saved_state().get("paper", False))
        self.assertEqual(stand_in.count(r'"stateCd":"02"'), 1)
        self.assertEqual(stand_in.count(r'"stateCd":"03"'), 0)
        # The proctor hears why: the HTTP status was not 200.
        self.assertEqual(stand_in.received("download_error"), {"suno": SUNO, "kind": "package", "errorCd": "87"})
        self.shot("dialog")
        viewer.keys("Return")

        # Started all the same: no exam without its paper. The proctor hears
        # of it (no state 05), the examinee sees why.
        mark = len(stand_in.lines)
        stand_in.command("start_exam 300")
        self.assertEqual(stand_in.received("paper_missing", mark, 20), {"suno": SUNO})
        time.sleep(2)
        self.assertEqual(stand_in.count(r'"stateCd":"05"'), 0)
        self.shot("no-paper")
        viewer.keys("Return")

        # The package arrives: the exam opens with the time it was started with.
        stand_in.command("download_package")
        wait_until(lambda: stand_in.count(r'"stateCd":"05"'), 60, "the question viewer")
        self.assertTrue(viewer.saved_state().get("paper"))
        self.assertLessEqual(viewer.saved_state().get("remainSec", 0), 300)
        self.shot("question")


if __name__ == "__main__":
    unittest.main()
