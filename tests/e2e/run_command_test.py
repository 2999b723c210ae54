#!/usr/bin/env python3
"""The run command (scripts/run.sh) as a developer uses it, on the build's
staged viewer.

Every case builds a tree of its own in a temporary folder: the source tree's
scripts/run.sh and scripts/xvfb.sh, its tools/ (linked), and the staged
program folder copied to build/stage. The machine set-up and the build are
stood in for (scripts/setup.sh and a `cmake` first on PATH that do nothing):
the viewer is already built. The viewer's home, temporary folder, emulated
system store and block devices are the case's own, no display is set (run.sh
starts a private Xvfb) and the system bus the run command was given points
where nothing listens: only the private bus run.sh starts can take a
power-off.

What is left behind is found by the working folder: every program run.sh
starts (Xvfb, the buses, the stand-ins, the viewer) inherits the case's
folder as its working folder, so a process still working there after run.sh
ended is one it left.
"""
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from exam_test import private_home, wait_until

SOURCE = os.path.abspath(os.environ.get("EXAMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
STAGE = os.environ.get("EXAMORA_STAGE_DIR", os.path.join(SOURCE, "build", "stage"))
NO_BUS = "unix:path=/nonexistent/examora-tests-have-no-system-bus"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def x_server_of(display):
    """The pid that the lock file of the display names (its X server), or
    None."""
    try:
        with open("/tmp/.X%s-lock" % display.lstrip(":")) as lock:
            return int(lock.read().strip())
    except (OSError, ValueError):
        return None


def assert_x_server_gone(test, display, pid):
    """The X server of the pid has ended and left neither its socket nor its
    lock: the display is free, or another server (of a test running beside
    this one) has taken the number since."""
    test.assertIsNotNone(pid)
    with test.assertRaises(ProcessLookupError):
        os.kill(pid, 0)
    if os.path.exists("/tmp/.X11-unix/X" + display.lstrip(":")):
        owner = x_server_of(display)
        test.assertNotIn(owner, (None, pid), "the X server left its socket")


def processes_working_in(folder):
    """The processes whose working folder is `folder` or inside it."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if (cwd == folder or cwd.startswith(folder + "/")) and command:
            found.append("%s %s" % (pid, command))
    return found


class Run:
    """One run of run.sh with its console (standard input) a pipe."""

    def __init__(self, tree, *args, display=None):
        self.tree = tree
        env = dict(tree.env)
        if display:
            env["DISPLAY"] = display
        # A session of its own stands for the terminal's foreground group:
        # Ctrl+C is a SIGINT to that group.
        self.process = subprocess.Popen(
            ["bash", os.path.join(tree.root, "scripts", "run.sh"), *args], cwd=tree.folder, env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
            text=True, encoding="utf-8", errors="replace", bufsize=1)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def output(self):
        return "\n".join(self.lines)

    def wait_line(self, pattern, timeout=120):
        try:
            return wait_until(lambda: next((line for line in list(self.lines) if re.search(pattern, line)), None),
                              timeout, repr(pattern))
        except AssertionError as error:
            raise AssertionError("%s; run.sh printed:\n%s" % (error, self.output())) from None

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def finish_input(self):
        """Standard input ends, as the end of a pipe does."""
        self.process.stdin.close()

    def interrupt(self):
        os.killpg(self.process.pid, signal.SIGINT)

    def finish(self, timeout=120):
        """run.sh's exit status, once it has ended and printed everything."""
        try:
            if not self.process.stdin.closed:
                self.process.stdin.close()
        except OSError:
            pass
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("run.sh did not end; it printed:\n" + self.output()) from None
        self.reader.join(10)
        return status

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass


class Tree:
    """A source tree of the run command's own, with the staged viewer."""

    def __init__(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="examora-run-"))
        self.root = os.path.join(self.folder, "root")
        scripts = os.path.join(self.root, "scripts")
        os.makedirs(scripts)
        for name in ("run.sh", "xvfb.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), scripts)
        bin_folder = os.path.join(self.folder, "bin")
        os.makedirs(bin_folder)
        for stand_in in (os.path.join(scripts, "setup.sh"), os.path.join(bin_folder, "cmake")):
            with open(stand_in, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(stand_in, stat.S_IRWXU)
        os.symlink(os.path.join(SOURCE, "tools"), os.path.join(self.root, "tools"))
        self.build = os.path.join(self.root, "build")
        self.stage = os.path.join(self.build, "stage")
        shutil.copytree(STAGE, self.stage, ignore=lambda folder, names: [
            name for name in names if folder == STAGE and name in ("exam_data", "offlineResult", "log")])
        os.makedirs(os.path.join(self.stage, "log"))
        # Nothing forbidden: a program of the shipped list running elsewhere
        # on the machine must not refuse the viewer.
        with open(os.path.join(self.stage, "proclist"), "w", newline="") as f:
            f.write("-- image name,shown name\r\n")
        self.run = os.path.join(self.build, "run")
        self.tmp = os.path.join(self.folder, "tmp")
        home = os.path.join(self.folder, "home")
        for folder in (self.tmp, home):
            os.makedirs(folder)
        devices = os.path.join(self.folder, "devices")
        with open(devices, "w") as f:
            f.write("sda fixed - /dev/sda\nsda1 fixed ext4 /\n")
        self.port = free_port()
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "EXAMORA_SYSTEM_STORE",
                                    "CMAKE_BUILD_PARALLEL_LEVEL")}
        self.env.update(private_home(home))
        self.env.update({
            "PATH": bin_folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "TMPDIR": self.tmp,
            "EXAMORA_PEER_PORT": str(self.port),
            "EXAMORA_DEVICE_TABLE": devices,
            "ALSA_CONFIG_PATH": os.path.join(SOURCE, "tests", "support", "no-sound-card.conf"),
            "EXAMORA_AUDIO_SINK": "fakesink sync=true",
            "DBUS_SYSTEM_BUS_ADDRESS": NO_BUS,
        })
        self.runs = []

    def start(self, *args, display=None):
        run = Run(self, *args, display=display)
        self.runs.append(run)
        return run

    def system_store_values(self):
        """The text of every value file of the run's emulated system store."""
        text = ""
        for folder, _, names in os.walk(os.path.join(self.build, "system-store")):
            for name in names:
                # The viewer writes a value through a new file renamed over
                # the old one: a file listed here may be gone a moment later.
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        text += f.read().decode("cp949", errors="replace")
                except FileNotFoundError:
                    continue
        return text

    def examinee_log(self):
        """The sample examinee's own log (the pages' lines), as text."""
        path = os.path.join(self.stage, "exam_data", "PLAN2026", "10001", "log", "vwr_log.txt")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("cp949", errors="replace")

    def stand_in_output(self):
        path = os.path.join(self.run, "stand-in.txt")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def logind_requests(self):
        path = os.path.join(self.run, "logind.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.strip() for line in f if "asked" in line]

    def assert_nothing_left(self, test, at_once=False):
        """No process of the run is left (given a moment to end, unless
        at_once: run.sh has waited for what it stopped), nor its console, nor
        the proctor stand-in's temporary folder."""
        deadline = time.monotonic() + (0 if at_once else 20)
        left = processes_working_in(self.folder)
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = processes_working_in(self.folder)
        test.assertEqual(left, [])
        test.assertFalse(os.path.exists(os.path.join(self.run, "console")))
        test.assertEqual([name for name in os.listdir(self.tmp) if name.startswith("examora-proctor-")], [])

    def remove(self):
        for run in self.runs:
            run.stop()
        for line in processes_working_in(self.folder):
            try:
                os.kill(int(line.split()[0]), signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.folder, True)


# Run by hand without a build named, a missing viewer skips the test; from
# the build's test list it fails.
@unittest.skipUnless("EXAMORA_STAGE_DIR" in os.environ or os.path.exists(os.path.join(STAGE, "Examora")),
                     "the viewer is not built")
class RunCommandTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)

    def test_a_console_shutdown_reaches_only_the_logind_stand_in(self):
        tree = self.tree
        run = tree.start()
        run.wait_line(r"Standard input is the proctor's console")
        run.wait_line(r'^<- .*"action": ?"state"')
        # A second run while this one runs is refused and touches nothing.
        answers_before = os.listdir(tree.run)
        second = tree.start()
        self.assertEqual(second.finish(60), 1, second.output())
        self.assertEqual(len(second.lines), 1, second.output())
        self.assertIn("another run.sh is running", second.output())
        self.assertEqual(sorted(os.listdir(tree.run)), sorted(answers_before))
        self.assertIsNone(run.process.poll())

        run.command("shutdown")
        run.wait_line(r"logind stand-in: PowerOff\(interactive=false\) asked")
        self.assertEqual(len(tree.logind_requests()), 1)
        self.assertIn("PowerOff(interactive=false)", tree.logind_requests()[0])
        run.command("close_viewer")
        self.assertEqual(run.finish(), 0, run.output())
        self.assertIn("The viewer ended (status 0).", run.output())
        self.assertEqual(len(tree.logind_requests()), 1)
        tree.assert_nothing_left(self)

    def test_ctrl_c_ends_the_viewer_before_its_display(self):
        tree = self.tree
        run = tree.start("-offline")
        run.wait_line(r"package to pick in the viewer")
        # The viewer has locked the PC down: the task manager is off.
        wait_until(lambda: "DisableTaskMgr" in tree.system_store_values(), 120, "the viewer's lock-down")
        run.interrupt()
        self.assertEqual(run.finish(), 130, run.output())
        # Its exit steps ran on a display that was still there.
        self.assertNotIn("DisableTaskMgr", tree.system_store_values())
        # Offline: no proctor stand-in, no console.
        self.assertNotIn("console", run.output())
        self.assertFalse(os.path.exists(os.path.join(tree.run, "stand-in.txt")))
        self.assertEqual(tree.logind_requests(), [])
        tree.assert_nothing_left(self)

    def test_ctrl_c_online_is_the_pages_close_and_nothing_reconnects(self):
        """Ctrl+C (a SIGINT to the terminal's foreground group) during an
        exam: the viewer closes as at Ctrl+Q (the pages take their leave,
        which the examinee's log records), it makes no new connection, and
        run.sh returns once everything it started has ended, its display's
        socket too."""
        tree = self.tree
        run = tree.start()
        display = run.wait_line(r"private display :\d+").split("private display ")[1].split()[0]
        run.wait_line(r'^<- .*"stateCd": ?"01"')
        server = x_server_of(display)
        self.assertNotIn("수험자 프로그램 종료", tree.examinee_log())
        run.interrupt()
        self.assertEqual(run.finish(), 130, run.output())
        self.assertIn("수험자 프로그램 종료", tree.examinee_log())
        self.assertEqual(tree.stand_in_output().count("viewer connected from"), 1, tree.stand_in_output())
        self.assertEqual(tree.stand_in_output().count('"action":"activate"'), 1, tree.stand_in_output())
        assert_x_server_gone(self, display, server)
        tree.assert_nothing_left(self, at_once=True)

    def test_console_commands_wait_for_the_viewer_and_every_command_works_from_the_console(self):
        """The README's own form, printf 'close_viewer\n' | run.sh: the line
        arrives before the viewer connects and waits for it, and the run
        ends with the viewer. help and screenshot work from build/run/console
        as at standard input; quit with a viewer connected ends the
        stand-in without a traceback."""
        tree = self.tree
        run = tree.start()
        run.command("close_viewer")
        run.finish_input()
        self.assertEqual(run.finish(), 0, run.output())
        self.assertIn("waits for one", run.output())
        self.assertRegex(tree.stand_in_output(), r'-> .*"action": "close_viewer"')
        self.assertIn("The viewer ended (status 0).", run.output())
        tree.assert_nothing_left(self, at_once=True)

        run = tree.start()
        run.wait_line(r'^<- .*"stateCd": ?"01"')
        console = os.path.join(tree.run, "console")
        for line in ("help", "screenshot"):
            with open(console, "w") as f:
                f.write(line + "\n")
        run.wait_line(r"^picture: ")
        picture = run.wait_line(r"^picture: ").split("picture: ")[1]
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertRegex(run.output(), r"screenshot +a picture")
        self.assertNotIn("unknown command", run.output())
        run.command("quit")
        self.assertEqual(run.finish(), 0, run.output())
        self.assertIn("The stand-in ended; closing the viewer.", run.output())
        self.assertNotIn("Traceback", run.output() + tree.stand_in_output())
        tree.assert_nothing_left(self, at_once=True)

    def test_a_failed_start_says_why_and_leaves_nothing(self):
        tree = self.tree
        cases = [
            # The stand-in's port is taken.
            ("port", None, 1, r"the proctor stand-in did not start \(cannot listen on 127\.0\.0\.1 port"),
            # A display that cannot be opened: the viewer's own words.
            ("display", ":999", 1, r"Examora: no X display to run on"),
        ]
        for name, display, status, reason in cases:
            with self.subTest(name), socket.socket() as taken:
                if name == "port":
                    taken.bind(("127.0.0.1", tree.port))
                    taken.listen()
                else:
                    self.assertFalse(os.path.exists("/tmp/.X11-unix/X999"))
                run = tree.start(display=display)
                self.assertEqual(run.finish(), status, run.output())
                self.assertRegex(run.output(), reason)
                tree.assert_nothing_left(self)

if __name__ == "__main__":
    unittest.main()
