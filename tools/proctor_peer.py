#!/usr/bin/env python3
"""A local stand-in for the proctor's PC, for running an exam on one machine.

It listens for viewers on 127.0.0.1 (port 22005 unless --port says otherwise),
speaks their framing (JSON text in code page 949, each packet followed by
CR LF CR LF; docs/protocol.md), answers activation with the package key
wrapped under the viewer's public key (`openssl pkeyutl`, PKCS#1 v1.5), serves
the encrypted exam package over HTTP on loopback, prints every packet it
receives and sends, and keeps the latest answers of each examinee in
ANSWERS/{implPlanId}_{suno}.json. A copy of a submission it already holds (the
same submitId) is answered and dropped.

Commands come from a scenario file (--scenario, one step a line) and from the
console (standard input), in the same words:

  sleep SECONDS                 wait that long
  wait ACTION [VALUE] [TIMEOUT] wait for a request of that action from a viewer
                                (for `state`, VALUE is the stateCd); the scenario
                                fails when none comes within TIMEOUT (60) seconds
  download_package [PATH]       command/download_package with this stand-in's
                                package address (or PATH on its HTTP server)
  download_file NAME [PATH]     command/download_file for a file of --files, its
                                path NAME (or PATH, as the packet's path)
  start_prepare | end_exam | close_viewer | uninstall | shutdown
  start_exam [SECONDS]          command/start_exam (default: the exam's time)
  change_time SECONDS           command/change_time
  update URL                    command/update
  refuse SEAT | accept SEAT     answer activation of that seat with "110" / "000"
  refuse_submit [COUNT]         answer the next COUNT (1) submissions with "900"
  drop                          close every viewer's connection
  send JSON                     send the text as it stands
  answers                       print the stored answers
  screenshot                    a picture of the display (with --screenshots)
  help                          this list
  quit                          stop (the end of a scenario does too, with --exit)

Commands go to every connected viewer. At the console, one typed while no
viewer is connected waits for a viewer (and the commands after it behind it).
"""
import argparse
import asyncio
import base64
import functools
import http.server
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exam_package  # noqa: E402

ENCODING = "cp949"
# The commands that are packets to the viewers.
TO_VIEWERS = ("download_package", "download_file", "start_prepare", "end_exam", "close_viewer", "uninstall",
              "shutdown", "start_exam", "change_time", "update", "send")
FRAME_END = b"\r\n\r\n"
HERE = os.path.dirname(os.path.abspath(__file__))


class ScenarioError(Exception):
    pass


def wrap_key(public_key_base64, key, work):
    """The package key encrypted under the viewer's public key (RSA PKCS#1
    v1.5) by openssl, as Base64 text."""
    der = base64.b64decode(public_key_base64, validate=False)
    pem = "-----BEGIN PUBLIC KEY-----\n"
    encoded = base64.b64encode(der).decode("ascii")
    pem += "\n".join(encoded[i:i + 64] for i in range(0, len(encoded), 64))
    pem += "\n-----END PUBLIC KEY-----\n"
    with tempfile.TemporaryDirectory(dir=work) as folder:
        key_file = os.path.join(folder, "public.pem")
        with open(key_file, "w", encoding="ascii") as f:
            f.write(pem)
        wrapped = subprocess.run(
            ["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", key_file,
             "-pkeyopt", "rsa_padding_mode:pkcs1"],
            input=key.encode("ascii"), capture_output=True, check=True).stdout
    return base64.b64encode(wrapped).decode("ascii")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002
        pass


class Viewer:
    """One connected viewer."""

    def __init__(self, writer):
        self.writer = writer
        self.address = writer.get_extra_info("peername")
        self.seat = None
        self.user = None


class Proctor:
    def __init__(self, args):
        self.args = args
        self.viewers = set()
        self.refused = set(args.refuse or [])
        self.submits_to_refuse = 0
        self.submit_ids = set()  # the ids of the submissions stored
        self.seen = []  # (action, params) of every request, in order
        self.cursor = 0  # requests before it were taken by a wait step
        self.arrived = None  # set on every request
        self.connected = None  # set while a viewer is connected
        self.shots = 0
        # The package, the served files and the keys' scratch files live in
        # a temporary folder of this run, removed when the stand-in ends; the
        # answers are the proctor's and stay (in a temporary folder of their
        # own unless --answers names one).
        self.work = tempfile.mkdtemp(prefix="examora-proctor-")
        self.answers_dir = args.answers or tempfile.mkdtemp(prefix="examora-answers-")
        os.makedirs(self.answers_dir, exist_ok=True)
        self.served = os.path.join(self.work, "www")
        os.makedirs(self.served)
        self.key = args.key or exam_package.new_key()
        self.http = None
        with open(args.exam, encoding="utf-8") as f:
            self.exam_time = int(json.load(f)["timeSec"])

    # --- output ---------------------------------------------------------
    def log(self, text):
        print(text, flush=True)

    # --- package and files ------------------------------------------------
    def prepare(self):
        exam_package.build(self.args.exam, self.served, self.key)
        os.remove(os.path.join(self.served, "key.txt"))
        if self.args.files:
            os.symlink(os.path.abspath(self.args.files), os.path.join(self.served, "files"))
        handler = functools.partial(QuietHandler, directory=self.served)
        self.http = http.server.ThreadingHTTPServer((self.args.host, self.args.http_port), handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.log("package served at %s (key %s)" % (self.url("/package.bin"), self.key))

    def url(self, path):
        host, port = self.http.server_address[:2]
        if ":" in host:
            host = "[%s]" % host
        return "http://%s:%d%s" % (host, port, path)

    def user_of(self, seat):
        return {"name": self.args.name, "implPlanId": self.args.plan,
                "suno": "%s%03d" % (self.args.suno_prefix, int(seat)), "lang": self.args.lang}

    # --- the link ---------------------------------------------------------
    async def serve(self, reader, writer):
        viewer = Viewer(writer)
        self.log("viewer connected from %s" % (viewer.address,))
        self.viewers.add(viewer)
        self.connected.set()
        buffer = b""
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                buffer += data
                while FRAME_END in buffer:
                    frame, buffer = buffer.split(FRAME_END, 1)
                    for line in frame.split(b"\r\n"):
                        if line.strip():
                            await self.on_packet(viewer, line.decode(ENCODING, errors="replace"))
        except (ConnectionError, OSError):
            pass
        except asyncio.CancelledError:
            # The stand-in is stopping (quit) with the viewer still connected.
            pass
        finally:
            self.viewers.discard(viewer)
            if not self.viewers:
                self.connected.clear()
            writer.close()
            self.log("viewer %s disconnected" % (viewer.address,))

    async def on_packet(self, viewer, text):
        self.log("<- " + text)
        try:
            message = json.loads(text)
        except ValueError:
            self.log("   (not JSON)")
            return
        if not isinstance(message, dict) or message.get("actionType") != "request":
            return
        action = message.get("action", "")
        params = message.get("params") or {}
        if action == "activate":
            await self.activate(viewer, params)
        elif action == "submit" and self.submits_to_refuse > 0:
            self.submits_to_refuse -= 1
            await self.send(viewer, {"actionType": "response", "action": action, "resultCd": "900", "params": {}})
        elif action in ("save_answer", "submit"):
            submit_id = params.get("submitId") if action == "submit" else None
            if submit_id is not None and submit_id in self.submit_ids:
                self.log("   (a copy of submission %s, already stored: dropped)" % submit_id)
            else:
                self.store(viewer, params, action == "submit")
                if submit_id is not None:
                    self.submit_ids.add(submit_id)
            await self.send(viewer, {"actionType": "response", "action": action, "resultCd": "000", "params": {}})
        elif action == "activate_error":
            self.log("   seat %s cannot take the activation answer: %s %s" % (
                params.get("seatNo"), params.get("errorCd"),
                params.get("field") or "(exam of %s %s under way)" % (params.get("implPlanId"), params.get("suno"))))
        elif action == "clock_error":
            self.log("   the viewer's clock stepped %s s; its exam time is unchanged" % params.get("skewSec"))
        self.seen.append((action, params))
        self.arrived.set()

    async def activate(self, viewer, params):
        seat = params.get("seatNo")
        viewer.seat = seat
        answer = {"actionType": "response", "action": "activate", "params": {}}
        if str(seat) in self.refused:
            answer["resultCd"] = "110"
        else:
            try:
                wrapped = wrap_key(params.get("pubKey", ""), self.key, self.work)
            except (subprocess.CalledProcessError, ValueError) as error:
                self.log("   cannot wrap the key: %s" % error)
                answer["resultCd"] = "900"
            else:
                viewer.user = self.user_of(seat if seat is not None else 0)
                answer["resultCd"] = "000"
                answer["params"] = {"userInfo": viewer.user, "rsaEncryptedAESKey": wrapped}
        await self.send(viewer, answer)

    def store(self, viewer, params, submitted):
        user = viewer.user or {"implPlanId": "unknown", "suno": str(params.get("suno", "unknown"))}
        name = "%s_%s.json" % (user["implPlanId"], user["suno"])
        path = os.path.join(self.answers_dir, name)
        record = {"user": user, "seatNo": viewer.seat, "answers": params.get("answers", {}),
                  "remainSec": params.get("remainSec"), "submitted": submitted}
        if not submitted and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                record["submitted"] = json.load(f).get("submitted", False)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False, indent=1)
        os.replace(path + ".tmp", path)

    async def send(self, viewer, message):
        text = message if isinstance(message, str) else json.dumps(message, ensure_ascii=False)
        self.log("-> " + text)
        try:
            viewer.writer.write(text.encode(ENCODING, errors="replace") + FRAME_END)
            await viewer.writer.drain()
        except (ConnectionError, OSError):
            pass

    async def broadcast(self, message):
        if not self.viewers:
            self.log("   (no viewer connected)")
        for viewer in list(self.viewers):
            await self.send(viewer, message)

    # --- commands ---------------------------------------------------------
    async def wait_for(self, action, value, timeout):
        """Waits for a request of that action (and stateCd) that came after
        the one the previous wait step took."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            for index in range(self.cursor, len(self.seen)):
                got, params = self.seen[index]
                if got == action and (value is None or str(params.get("stateCd")) == value):
                    self.cursor = index + 1
                    return
            self.cursor = len(self.seen)
            remaining = deadline - loop.time()
            if remaining <= 0:
                raise ScenarioError("no %s %s within %g s" % (action, value or "", timeout))
            self.arrived.clear()
            try:
                await asyncio.wait_for(self.arrived.wait(), remaining)
            except asyncio.TimeoutError:
                pass

    async def run_command(self, line):
        words = shlex.split(line, comments=True)
        if not words:
            return True
        verb, rest = words[0], words[1:]

        def command(action, params=None):
            return {"actionType": "command", "action": action, "resultCd": "000", "params": params or {}}

        if verb == "sleep":
            await asyncio.sleep(float(rest[0]))
        elif verb == "wait":
            action = rest[0]
            value = rest[1] if len(rest) > 1 and action == "state" else None
            numbers = rest[2:] if action == "state" else rest[1:]
            await self.wait_for(action, value, float(numbers[0]) if numbers else 60.0)
        elif verb == "download_package":
            await self.broadcast(command("download_package", {"url": self.url(rest[0] if rest else "/package.bin")}))
        elif verb == "download_file":
            path = rest[1] if len(rest) > 1 else rest[0]
            await self.broadcast(command("download_file", {"url": self.url("/files/" + rest[0]), "path": path}))
        elif verb in ("start_prepare", "end_exam", "close_viewer", "uninstall", "shutdown"):
            await self.broadcast(command(verb))
        elif verb == "start_exam":
            await self.broadcast(command("start_exam", {"remainSec": int(rest[0]) if rest else self.exam_time}))
        elif verb == "change_time":
            await self.broadcast(command("change_time", {"remainSec": int(rest[0])}))
        elif verb == "update":
            await self.broadcast(command("update", {"url": rest[0]}))
        elif verb == "refuse":
            self.refused.add(rest[0])
        elif verb == "accept":
            self.refused.discard(rest[0])
        elif verb == "refuse_submit":
            self.submits_to_refuse = int(rest[0]) if rest else 1
        elif verb == "drop":
            for viewer in list(self.viewers):
                viewer.writer.close()
        elif verb == "send":
            await self.broadcast(line.strip()[len("send"):].strip())
        elif verb == "screenshot":
            await self.screenshot()
        elif verb == "help":
            self.log(__doc__[__doc__.index("Commands come"):].rstrip())
        elif verb == "answers":
            for name in sorted(os.listdir(self.answers_dir)):
                with open(os.path.join(self.answers_dir, name), encoding="utf-8") as f:
                    self.log("%s: %s" % (name, f.read()))
        elif verb == "quit":
            return False
        else:
            self.log("unknown command: %s" % verb)
        return True

    async def screenshot(self):
        """A picture of the display ($DISPLAY) into the --screenshots folder."""
        if not self.args.screenshots:
            self.log("screenshot: no folder for pictures (--screenshots)")
            return
        self.shots += 1
        path = os.path.join(self.args.screenshots, "screen-%d.png" % self.shots)
        try:
            process = await asyncio.create_subprocess_exec(
                "import", "-window", "root", path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, error = await process.communicate()
        except OSError as failure:
            self.log("screenshot failed: %s" % reason(failure))
            return
        if process.returncode == 0:
            self.log("picture: %s" % path)
        else:
            self.log("screenshot failed: %s" % error.decode(errors="replace").strip())

    async def run_scenario(self, path):
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
        try:
            for number, line in enumerate(lines, 1):
                if line.strip() and not line.lstrip().startswith("#"):
                    self.log("[scenario %d] %s" % (number, line.strip()))
                if not await self.run_command(line):
                    break
        except ScenarioError as error:
            self.log("scenario failed: %s" % error)
            return False
        self.log("scenario done")
        return True

    async def read_console(self):
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                await asyncio.Event().wait()  # no console: keep serving
            words = line.split()
            if words and words[0] in TO_VIEWERS and not self.viewers:
                # Typed (or piped) before the viewer has connected: kept for it.
                self.log("   (no viewer connected yet: %s waits for one)" % words[0])
                await self.connected.wait()
            try:
                if not await self.run_command(line):
                    return
            except (ValueError, IndexError) as error:
                self.log("bad command: %s" % error)
            except ScenarioError as error:
                self.log(str(error))


def reason(error):
    """The system's words for an OSError, without the address asyncio adds."""
    return os.strerror(error.errno).lower() if error.errno else str(error)


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on (127.0.0.1 or ::1)")
    parser.add_argument("--port", type=int, default=22005, help="port for the viewers (0: any free one)")
    parser.add_argument("--http-port", type=int, default=0, help="port of the package server (0: any free one)")
    parser.add_argument("--exam", default=os.path.join(HERE, "sample_exam", "questions.json"))
    parser.add_argument("--key", help="the package key (default: 16 random characters)")
    parser.add_argument("--files", help="folder whose files download_file offers")
    parser.add_argument("--answers", help="folder of the stored answers (default: a temporary folder)")
    parser.add_argument("--scenario", help="file of steps to run once a viewer may connect")
    parser.add_argument("--exit", action="store_true", help="stop when the scenario ends (status 1 if it failed)")
    parser.add_argument("--no-console", action="store_true", help="do not read commands from standard input")
    parser.add_argument("--screenshots", help="folder for the pictures of the screenshot command")
    parser.add_argument("--refuse", action="append", metavar="SEAT", help="answer this seat's activation with 110")
    parser.add_argument("--name", default="홍길동")
    parser.add_argument("--plan", default="PLAN2026")
    parser.add_argument("--suno-prefix", default="10")
    parser.add_argument("--lang", default="ko")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        parser.error("the stand-in listens on loopback only")

    proctor = Proctor(args)

    # Ended by a signal (run.sh's stop, kill), the stand-in removes its
    # temporary folder and ends by that signal at once: a thread may be
    # blocked reading the console, which an orderly shutdown would wait for.
    def end(number, frame):
        shutil.rmtree(proctor.work, ignore_errors=True)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, end)
    try:
        return await run_proctor(proctor, args)
    finally:
        shutil.rmtree(proctor.work, ignore_errors=True)


async def run_proctor(proctor, args):
    proctor.arrived = asyncio.Event()
    proctor.connected = asyncio.Event()
    # A failure here is one line for whoever started the stand-in (a port
    # taken by another program ...), not a traceback.
    try:
        proctor.prepare()
    except OSError as error:
        print("proctor stand-in: cannot serve the package on %s port %d: %s"
              % (args.host, args.http_port, reason(error)), file=sys.stderr, flush=True)
        return 2
    try:
        server = await asyncio.start_server(proctor.serve, args.host, args.port)
    except OSError as error:
        print("proctor stand-in: cannot listen on %s port %d: %s" % (args.host, args.port, reason(error)),
              file=sys.stderr, flush=True)
        proctor.http.shutdown()
        return 2
    port = server.sockets[0].getsockname()[1]
    proctor.log("proctor stand-in listening on %s port %d, answers in %s" % (args.host, port, proctor.answers_dir))
    status = 0
    async with server:
        serving = asyncio.create_task(server.serve_forever())
        scenario = asyncio.create_task(proctor.run_scenario(args.scenario)) if args.scenario else None
        console = None if args.no_console else asyncio.create_task(proctor.read_console())
        if scenario and args.exit:
            status = 0 if await scenario else 1
        elif console:
            await console
        else:
            await serving
        for task in (scenario, console, serving):
            if task:
                task.cancel()
    proctor.http.shutdown()
    return status


if __name__ == "__main__":
    try:
        sys.exit(asyncio.run(main()))
    except KeyboardInterrupt:
        pass
