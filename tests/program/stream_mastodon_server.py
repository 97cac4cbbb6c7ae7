"""The window tests' Mastodon server (atspi_mastodon_server) with the streaming
API on top: /api/v1/streaming/user and /api/v1/streaming/list answer in the
event-stream format, chunked, and stay open. The test drives them through
control addresses that the program never asks for:

  POST /__control/push?stream=user|list   body: bytes written to every open
                                           connection of that stream, in writes
                                           of at most 7 bytes
  POST /__control/drop?stream=...          drops those connections
  GET  /__control/open?stream=...          how many are open now

Every streaming request's headers are checked (the token, Accept, and a
User-Agent only on timeline streams); a fault is written to the problems file
given as the fourth argument and answered 400."""
import os
import sys
import threading
import time
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_mastodon_server as base  # noqa: E402

TOKEN = "fixture-token"
STREAMS = {"/api/v1/streaming/user": "user", "/api/v1/streaming/list": "list"}


class Streams:
    def __init__(self):
        self.lock = threading.Lock()
        self.open = {"user": [], "list": []}


STATE = Streams()


def problem(text):
    with open(sys.argv[4], "a", encoding="utf-8") as f:
        f.write(text + "\n")


class Handler(base.Handler):
    protocol_version = "HTTP/1.1"

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def stream(self, name):
        faults = []
        if self.headers.get("Accept") != "text/event-stream":
            faults.append("Accept is %r" % self.headers.get("Accept"))
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            faults.append("no Authorization with the token")
        agent = self.headers.get("User-Agent")
        if name == "user" and agent is not None:
            faults.append("a User-Agent on the user stream: %r" % agent)
        if name != "user" and not (agent or "").startswith("Vantry/"):
            faults.append("User-Agent is %r" % agent)
        if faults:
            problem(self.path + ": " + "; ".join(faults))
            return self.answer({"error": "bad request"}, 400)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        conn = {"pending": [], "drop": False}
        with STATE.lock:
            STATE.open[name].append(conn)
        try:
            self.write_chunk(b":)\n\n")
            last = time.time()
            while True:
                with STATE.lock:
                    pending, conn["pending"] = conn["pending"], []
                    drop = conn["drop"]
                if drop:
                    break
                for piece in pending:
                    self.write_chunk(piece)
                    time.sleep(0.01)
                if time.time() - last > 5:
                    self.write_chunk(b":thump\n\n")
                    last = time.time()
                time.sleep(0.02)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            with STATE.lock:
                STATE.open[name].remove(conn)
            self.close_connection = True

    def do_GET(self):
        url = urlparse(self.path)
        if url.path in STREAMS:
            self.record()
            return self.stream(STREAMS[url.path])
        if url.path == "/__control/open":
            name = parse_qs(url.query)["stream"][0]
            with STATE.lock:
                return self.answer(len(STATE.open[name]))
        if url.path.startswith("/api/v1/lists/") and url.path.endswith("/accounts"):
            self.record()
            return self.answer([base.VERIFY])
        return super().do_GET()

    def do_POST(self):
        url = urlparse(self.path)
        if url.path.startswith("/__control/"):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            name = parse_qs(url.query)["stream"][0]
            with STATE.lock:
                for conn in STATE.open[name]:
                    if url.path == "/__control/push":
                        conn["pending"].extend(body[i:i + 7] for i in range(0, len(body), 7))
                    elif url.path == "/__control/drop":
                        conn["drop"] = True
            return self.answer({})
        return super().do_POST()


def main():
    server = base.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]), server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
