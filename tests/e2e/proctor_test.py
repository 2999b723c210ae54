#!/usr/bin/env python3
"""The proctor stand-in against a viewer played by this test.

The test plays the viewer's side of the link with independent tools: its RSA
key pair comes from openssl, the wrapped package key is unwrapped with
`openssl pkeyutl`, the package is fetched with urllib, decrypted with
`openssl enc -d` and opened with Python's zipfile.
"""
import base64
import io
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import zipfile

SOURCE = os.environ.get("EXAMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PEER = os.path.join(SOURCE, "tools", "proctor_peer.py")
FRAME_END = b"\r\n\r\n"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


class ViewerSide:
    """A link client speaking the viewer's framing, with an openssl key pair."""

    def __init__(self, port, folder):
        self.private = os.path.join(folder, "private.pem")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                "-pkeyopt", "rsa_keygen_pubexp:17", "-out", self.private)
        der = openssl("pkey", "-in", self.private, "-pubout", "-outform", "DER")
        self.public = base64.b64encode(der).decode("ascii")
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""

    def send(self, message):
        self.sock.sendall(json.dumps(message, ensure_ascii=False).encode("cp949") + FRAME_END)

    def request(self, action, params):
        self.send({"actionType": "request", "action": action, "params": params})

    def receive(self):
        while FRAME_END not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("closed")
            self.buffer += data
        frame, self.buffer = self.buffer.split(FRAME_END, 1)
        return json.loads(frame.decode("cp949"))

    def unwrap(self, wrapped):
        return openssl("pkeyutl", "-decrypt", "-inkey", self.private, "-pkeyopt", "rsa_padding_mode:pkcs1",
                       data=base64.b64decode(wrapped))

    def close(self):
        self.sock.close()


class StandIn:
    def __init__(self, folder, scenario, *extra, temporary=None):
        self.answers = os.path.join(folder, "answers")
        path = os.path.join(folder, "scenario.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(scenario)
        self.process = subprocess.Popen(
            [sys.executable, PEER, "--port", "0", "--answers", self.answers, "--scenario", path,
             "--exit", "--no-console", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding="utf-8",
            env=dict(os.environ, TMPDIR=temporary) if temporary else None)
        self.lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("the stand-in ended: " + "".join(self.lines))
            self.lines.append(line)
            found = re.search(r"listening on 127\.0\.0\.1 port (\d+)", line)
            if found:
                self.port = int(found.group(1))
                break

    def finish(self):
        out, _ = self.process.communicate(timeout=60)
        self.lines.append(out)
        return self.process.returncode, "".join(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class ProctorStandInTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def start(self, scenario, *extra, temporary=None):
        stand_in = StandIn(self.folder.name, scenario, *extra, temporary=temporary)
        self.addCleanup(stand_in.stop)
        return stand_in

    def connect(self, stand_in):
        viewer = ViewerSide(stand_in.port, self.folder.name)
        self.addCleanup(viewer.close)
        return viewer

    def test_one_exam_from_activation_to_submission(self):
        stand_in = self.start(
            "wait activate\n"
            "download_package\n"
            "wait state 03\n"
            "start_prepare\n"
            "start_exam\n"
            "wait save_answer\n"
            "change_time 42\n"
            "end_exam\n"
            "wait submit\n")
        viewer = self.connect(stand_in)
        viewer.request("activate", {"seatNo": 7, "pubKey": viewer.public, "ip": "127.0.0.1"})
        answer = viewer.receive()
        self.assertEqual((answer["actionType"], answer["action"], answer["resultCd"]), ("response", "activate", "000"))
        user = answer["params"]["userInfo"]
        self.assertEqual(user["suno"], "10007")
        self.assertEqual(user["name"], "홍길동")
        key = viewer.unwrap(answer["params"]["rsaEncryptedAESKey"])
        self.assertEqual(len(key), 16)

        command = viewer.receive()
        self.assertEqual((command["actionType"], command["action"]), ("command", "download_package"))
        package = urllib.request.urlopen(command["params"]["url"], timeout=20).read()
        self.assertEqual(len(package) % 16, 0)
        archive = openssl("enc", "-d", "-aes-128-ecb", "-K", key.hex(), data=package)
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            manifest = json.loads(z.read("test.json"))
            self.assertGreaterEqual(len(manifest["questions"]), 3)
            for question in manifest["questions"]:
                self.assertIn(question["type"], ("choice", "short"))
                self.assertTrue(z.read(question["file"]).startswith(b"\x89PNG"))

        viewer.request("state", {"stateCd": "03", "suno": user["suno"]})
        self.assertEqual(viewer.receive()["action"], "start_prepare")
        start = viewer.receive()
        self.assertEqual((start["action"], start["params"]["remainSec"]), ("start_exam", manifest["timeSec"]))
        viewer.request("save_answer", {"suno": user["suno"], "answers": {"1": "4", "4": "답 HTML"}, "remainSec": 100})
        self.assertEqual(viewer.receive()["action"], "save_answer")
        self.assertEqual(viewer.receive()["params"], {"remainSec": 42})
        self.assertEqual(viewer.receive()["action"], "end_exam")
        stored = os.path.join(stand_in.answers, "PLAN2026_10007.json")
        with open(stored, encoding="utf-8") as f:
            self.assertFalse(json.load(f)["submitted"])
        viewer.request("submit", {"suno": user["suno"], "answers": {"1": "4", "4": "답 HTML"}, "remainSec": 40})
        self.assertEqual(viewer.receive()["action"], "submit")
        status, output = stand_in.finish()
        self.assertEqual(status, 0, output)
        with open(stored, encoding="utf-8") as f:
            record = json.load(f)
        self.assertEqual(record["answers"], {"1": "4", "4": "답 HTML"})
        self.assertTrue(record["submitted"])
        # Every packet received is printed, Korean included.
        self.assertIn('"action": "submit"', output)
        self.assertIn("답 HTML", output)

    def test_a_refused_submission_and_the_copies_of_one(self):
        """refuse_submit answers the next submission 900; a copy of one
        already stored (the same submitId) is answered and dropped."""
        stand_in = self.start("refuse_submit\nwait activate\nwait submit\nwait submit\nwait submit\n")
        viewer = self.connect(stand_in)
        viewer.request("activate", {"seatNo": 7, "pubKey": viewer.public, "ip": "127.0.0.1"})
        self.assertEqual(viewer.receive()["resultCd"], "000")
        first = {"suno": "10007", "answers": {"1": "4"}, "remainSec": 40, "submitId": "0123456789abcdef"}
        copy = dict(first, answers={"1": "2"})
        for params, code in ((first, "900"), (first, "000"), (copy, "000")):
            viewer.request("submit", params)
            answer = viewer.receive()
            self.assertEqual((answer["action"], answer["resultCd"]), ("submit", code))
        status, output = stand_in.finish()
        self.assertEqual(status, 0, output)
        with open(os.path.join(stand_in.answers, "PLAN2026_10007.json"), encoding="utf-8") as f:
            record = json.load(f)
        self.assertEqual(record["answers"], {"1": "4"})
        self.assertTrue(record["submitted"])
        self.assertEqual(output.count("a copy of submission 0123456789abcdef, already stored: dropped"), 1)

    def test_a_refused_seat_is_answered_110_without_a_key(self):
        stand_in = self.start("wait activate\n", "--refuse", "3")
        viewer = self.connect(stand_in)
        viewer.request("activate", {"seatNo": 3, "pubKey": viewer.public, "ip": "127.0.0.1"})
        answer = viewer.receive()
        self.assertEqual(answer["resultCd"], "110")
        self.assertNotIn("rsaEncryptedAESKey", answer["params"])
        self.assertEqual(stand_in.finish()[0], 0)

    def test_a_package_path_that_is_not_served_gives_404(self):
        stand_in = self.start("wait activate\ndownload_package /missing.bin\nwait state 01\n")
        viewer = self.connect(stand_in)
        viewer.request("activate", {"seatNo": 1, "pubKey": viewer.public, "ip": "127.0.0.1"})
        viewer.receive()
        url = viewer.receive()["params"]["url"]
        with self.assertRaises(urllib.error.HTTPError) as raised:
            urllib.request.urlopen(url, timeout=20)
        self.assertEqual(raised.exception.code, 404)
        viewer.request("state", {"stateCd": "01"})
        self.assertEqual(stand_in.finish()[0], 0)

    def test_drop_closes_the_link_and_a_missed_wait_fails_the_scenario(self):
        stand_in = self.start("wait activate\ndrop\nwait submit 1\n")
        viewer = self.connect(stand_in)
        viewer.request("activate", {"seatNo": 1, "pubKey": "not a key", "ip": "127.0.0.1"})
        self.assertNotEqual(viewer.receive()["resultCd"], "000")
        with self.assertRaises(ConnectionError):
            viewer.receive()
        status, output = stand_in.finish()
        self.assertEqual(status, 1)
        self.assertIn("scenario failed", output)

    def test_its_temporary_folder_goes_when_it_ends(self):
        # At the scenario's end, and ended by a signal (run.sh's stop, kill).
        for ending in (None, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(ending):
                temporary = tempfile.mkdtemp(dir=self.folder.name)
                # The scenario waits for the test, so the folder is there to
                # be seen however long the stand-in took to start.
                stand_in = self.start("wait activate 600\n" if ending is None else "sleep 600\n",
                                      temporary=temporary)
                self.assertEqual(len(os.listdir(temporary)), 1)
                self.assertTrue(os.listdir(temporary)[0].startswith("examora-proctor-"))
                if ending is None:
                    viewer = self.connect(stand_in)
                    viewer.request("activate", {"seatNo": 1, "pubKey": "not a key", "ip": "127.0.0.1"})
                else:
                    stand_in.process.send_signal(ending)
                self.assertEqual(stand_in.finish()[0], 0 if ending is None else -ending)
                self.assertEqual(os.listdir(temporary), [])


class OfflinePackageTest(unittest.TestCase):
    def test_the_offline_package_holds_the_package_and_its_key(self):
        with tempfile.TemporaryDirectory() as folder:
            user = {"name": "홍길동", "implPlanId": "OFF", "suno": "20001", "lang": "ko"}
            user_file = os.path.join(folder, "user.json")
            with open(user_file, "w", encoding="utf-8") as f:
                json.dump(user, f, ensure_ascii=False)
            subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "exam_package.py"),
                            os.path.join(SOURCE, "tools", "sample_exam", "questions.json"), folder,
                            "--offline", user_file, "--key", "0123456789abcdef01234567"], check=True)
            with zipfile.ZipFile(os.path.join(folder, "offline.zip")) as bundle:
                self.assertEqual(sorted(bundle.namelist()), ["package.bin", "user.json"])
                offline = json.loads(bundle.read("user.json"))
                package = bundle.read("package.bin")
            self.assertEqual(offline["userInfo"], user)
            self.assertEqual(offline["aesKey"], "0123456789abcdef01234567")
            # A 24-character key is AES-192.
            archive = openssl("enc", "-d", "-aes-192-ecb", "-K", offline["aesKey"].encode().hex(), data=package)
            with zipfile.ZipFile(io.BytesIO(archive)) as z:
                self.assertIn("test.json", z.namelist())


if __name__ == "__main__":
    unittest.main()
