"""A hostile Mastodon server on 127.0.0.1 for the program test: a home timeline
whose middle post nests 40,000 levels deep and whose last post holds invalid
UTF-8, notifications as a 2 MB gzip body that inflates to 2 GB, conversations as
200 MB of small items, and a 429 with a reset an hour ahead for the user's own
posts. Writes its port to the file given as the first argument and every request
line to the second; ends by itself after the seconds given as the third."""
import copy
import datetime
import json
import os
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "mastodon_http")


def load(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return json.load(f)


VERIFY = load("09-verify-alice.json")
INSTANCE_V1 = load("07-instance-v1.json")
INSTANCE_V2 = load("08-instance-v2.json")
TEMPLATE = load("36-home.json")[0]


def post(n, content):
    p = copy.deepcopy(TEMPLATE)
    p.update(id=str(n), content="<p>%s</p>" % content, text=content, reblog=None,
             media_attachments=[], poll=None, card=None, pinned=False,
             created_at="2026-12-21T17:%02d:00.000Z" % (n % 60))
    return p


def home_page():
    deep = post(999, "Post number 999, nested without end")
    deep["card"] = "@DEEP@"
    bad = post(998, "Post number 998 before @BAD@ after")
    text = json.dumps([post(1000, "Post number 1000 from the fixture"), deep, bad])
    text = text.replace('"@DEEP@"', '{"a":' * 40000 + "1" + "}" * 40000)
    return text.encode().replace(b"@BAD@", b"\xff\xc3(")


def gzip_bomb(inflated):
    # After a full flush each mebibyte of zeros codes alike: one block repeated.
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    mib = b"\0" * (1 << 20)
    head = z.compress(mib) + z.flush(zlib.Z_FULL_FLUSH)
    block = z.compress(mib) + z.flush(zlib.Z_FULL_FLUSH)
    tail = z.flush(zlib.Z_FINISH)[:-8]
    blocks = inflated >> 20
    crc = 0
    for _ in range(blocks):
        crc = zlib.crc32(mib, crc)
    trailer = crc.to_bytes(4, "little") + (inflated & 0xFFFFFFFF).to_bytes(4, "little")
    return head + block * (blocks - 1) + tail + trailer


HOME = home_page()
BOMB = gzip_bomb(2 << 30)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            self.close_connection = True  # the client stopped reading

    def answer(self, value, status=200, headers=()):
        text = json.dumps(value).replace("mastodon.test", "127.0.0.1:%d" % self.server.server_port)
        self.send(status, text.encode(), headers)

    def endless(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        item = b'{"id":"1"},'
        chunk = b"[" + item * 6000
        sent = 0
        try:
            while sent < size:
                self.wfile.write(chunk)
                sent += len(chunk)
                chunk = item * 6000
        except OSError:
            pass  # the client stopped reading
        self.close_connection = True

    def record(self):
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (self.command, self.path))

    def do_GET(self):
        self.record()
        path = urlparse(self.path).path
        if path == "/api/v1/accounts/verify_credentials":
            return self.answer(VERIFY)
        if path == "/api/v1/instance":
            return self.answer(INSTANCE_V1)
        if path == "/api/v2/instance":
            return self.answer(INSTANCE_V2)
        if path == "/api/v1/timelines/home":
            return self.send(200, HOME)
        if path == "/api/v1/notifications":
            return self.send(200, BOMB, [("Content-Encoding", "gzip")])
        if path == "/api/v1/conversations":
            return self.endless(200 << 20)
        if path.startswith("/api/v1/accounts/") and path.endswith("/statuses"):
            reset = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
            return self.answer({"error": "Too many requests"}, 429,
                               [("X-RateLimit-Reset", reset.strftime("%Y-%m-%dT%H:%M:%S.000Z"))])
        if path.startswith("/api/v1/streaming"):
            return self.answer({"error": "not here"}, 404)
        if path in ("/api/v1/markers", "/api/v1/preferences"):
            return self.answer({})
        return self.answer([])

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        return self.answer({})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that stop reading are what this server is for


def main():
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]) if len(sys.argv) > 3 else 120.0, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
