#!/usr/bin/env python3
"""Loopback HTTP server for the download tests.

Listens on 127.0.0.1 at a free port, prints the port on its first output line
and serves until it is terminated. Every answer closes the connection.

  /bytes/N                 200, Content-Length N, N bytes of the pattern
  /nolength/N              200 without Content-Length, N bytes, then close
  /length/DECLARED/N       200, Content-Length DECLARED, N bytes, then close
  /status/CODE             that status with a short body
  /empty                   200, Content-Length 0
  /redirect/K/REST         302 to /redirect/K-1/REST, and at K = 0 to /REST
  /absredirect/URL...      302 to the URL after the prefix, as it stands
  /stall                   reads the request and never answers
  /stallbody/N             200, Content-Length 10*N, N bytes, then nothing more
  /slow/N/MS               200, Content-Length N, chunks of 1024 bytes MS apart
  /files/NAME              the file NAME of the served folder (--root)
  /slowfiles/MS/NAME       the same in chunks of 1024 bytes MS apart
  /trickle/MS              200, Content-Length 1 GiB, chunks of 1024 bytes MS
                           apart until the client goes away: a download that
                           is still running whenever a test acts on it
  /echo                    the request's header lines as the body

The pattern: byte i is i % 251.
"""
import argparse
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = "."


def pattern(n, start=0):
    return bytes((i % 251) for i in range(start, start + n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def head(self, code, length=None, extra=None):
        self.send_response(code)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in (extra or []):
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def body(self, data):
        """False once the client has gone away."""
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except (BrokenPipeError, ConnectionResetError):
            return False

    def hold(self, seconds=120):
        end = time.time() + seconds
        while time.time() < end:
            time.sleep(0.05)

    def do_GET(self):
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        kind = parts[0]
        self.close_connection = True
        if kind == "bytes":
            n = int(parts[1])
            self.head(200, n)
            self.send_pattern(n)
        elif kind == "nolength":
            n = int(parts[1])
            self.head(200)
            self.send_pattern(n)
        elif kind == "length":
            declared, n = int(parts[1]), int(parts[2])
            self.head(200, declared)
            self.send_pattern(n)
        elif kind == "status":
            data = b"status page"
            self.head(int(parts[1]), len(data))
            self.body(data)
        elif kind == "empty":
            self.head(200, 0)
        elif kind == "redirect":
            k = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/redirect/%d/%s" % (k - 1, rest) if k > 0 else "/" + rest
            data = b"moved"
            self.head(302, len(data), [("Location", target)])
            self.body(data)
        elif kind == "absredirect":
            target = self.path.split("/absredirect/", 1)[1]
            self.head(302, 0, [("Location", target)])
        elif kind == "stall":
            self.hold()
        elif kind == "stallbody":
            n = int(parts[1])
            self.head(200, 10 * n)
            self.send_pattern(n)
            self.hold()
        elif kind == "slow":
            n, ms = int(parts[1]), int(parts[2])
            self.head(200, n)
            sent = 0
            while sent < n:
                k = min(1024, n - sent)
                self.body(pattern(k, sent))
                sent += k
                time.sleep(ms / 1000.0)
        elif kind == "trickle":
            ms = int(parts[1])
            self.head(200, 1 << 30)
            sent = 0
            end = time.time() + 600
            while time.time() < end and self.body(pattern(1024, sent)):
                sent += 1024
                time.sleep(ms / 1000.0)
        elif kind in ("files", "slowfiles"):
            delay = int(parts[1]) / 1000.0 if kind == "slowfiles" else 0
            name = parts[2:] if kind == "slowfiles" else parts[1:]
            path = os.path.join(ROOT, "/".join(name))
            try:
                size = os.path.getsize(path)
            except OSError:
                self.head(404, 0)
                return
            self.head(200, size)
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1024 if delay else 1 << 20)
                    if not chunk:
                        break
                    self.body(chunk)
                    if delay:
                        time.sleep(delay)
        elif kind == "echo":
            data = str(self.headers).encode("latin-1")
            self.head(200, len(data))
            self.body(data)
        else:
            self.head(404, 0)

    def send_pattern(self, n):
        sent = 0
        while sent < n:
            k = min(1 << 16, n - sent)
            self.body(pattern(k, sent))
            sent += k


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    args = parser.parse_args()
    ROOT = args.root
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
