#!/usr/bin/env python3
"""A local stand-in for the proctor's PC, for trying the viewer on one machine.

It listens on 127.0.0.1 (port 22005 unless --port says otherwise), speaks the
viewer's framing (ANSI text in code page 949, each packet followed by
CR LF CR LF), prints every packet it receives, answers each JSON request with
a response of the same action and result code "000", and sends every line
typed on its standard input to all connected viewers.
"""
import argparse
import asyncio
import json
import sys

ENCODING = "cp949"
FRAME_END = b"\r\n\r\n"


class Peer:
    def __init__(self, quiet):
        self.writers = set()
        self.quiet = quiet

    def log(self, text):
        if not self.quiet:
            print(text, flush=True)

    async def serve(self, reader, writer):
        address = writer.get_extra_info("peername")
        self.log(f"viewer connected from {address}")
        self.writers.add(writer)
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
                        if line:
                            await self.on_packet(writer, line.decode(ENCODING, errors="replace"))
        except ConnectionError:
            pass
        finally:
            self.writers.discard(writer)
            writer.close()
            self.log(f"viewer {address} disconnected")

    async def on_packet(self, writer, text):
        self.log(f"<- {text}")
        try:
            message = json.loads(text)
        except ValueError:
            return
        if not isinstance(message, dict) or message.get("actionType") != "request":
            return
        answer = {"actionType": "response", "action": message.get("action", ""), "resultCd": "000", "params": {}}
        await self.send(writer, json.dumps(answer, ensure_ascii=False))

    async def send(self, writer, text):
        self.log(f"-> {text}")
        writer.write(text.encode(ENCODING, errors="replace") + FRAME_END)
        await writer.drain()

    async def read_console(self):
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                return
            line = line.strip()
            for writer in list(self.writers):
                await self.send(writer, line)


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=22005)
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    peer = Peer(args.quiet)
    server = await asyncio.start_server(peer.serve, "127.0.0.1", args.port)
    print(f"proctor peer listening on 127.0.0.1:{args.port}", flush=True)
    async with server:
        tasks = [asyncio.create_task(server.serve_forever())]
        if sys.stdin is not None:
            tasks.append(asyncio.create_task(peer.read_console()))
        await asyncio.gather(*tasks)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
