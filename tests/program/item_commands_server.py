"""A Mastodon server on 127.0.0.1 for the item commands' program test: the
signed-in account and instance from recorded answers, a home timeline of one
post by bob (account id 7) made from a recorded one, the relationship with bob
(not followed), and the like and follow answers. Writes its port to the file
given as the first argument and every request line (a POST with its form body)
to the second. Ends by itself after the number of seconds given as the third."""
import copy
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "mastodon_http")


def load(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return json.load(f)


VERIFY = load("09-verify-alice.json")
INSTANCE_V1 = load("07-instance-v1.json")
INSTANCE_V2 = load("08-instance-v2.json")
POST = copy.deepcopy(load("36-home.json")[0])
POST.update({"id": "1000", "content": "<p>Like me</p>", "reblog": None, "media_attachments": [],
             "poll": None, "card": None, "pinned": False, "favourited": False,
             "created_at": "2026-12-21T17:10:00.000Z"})
POST["account"] = dict(POST["account"], id="7", acct="bob", username="bob", display_name="Bob")
RELATION = [{"id": "7", "following": False, "showing_reblogs": True, "muting": False,
             "blocking": False, "requested": False}]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, status=200):
        raw = json.dumps(body).replace("mastodon.test", "127.0.0.1:%d" % self.server.server_port).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def record(self, body=""):
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("%s %s %s\n" % (self.command, self.path, body))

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
            return self.answer([POST])
        if path == "/api/v1/accounts/relationships":
            return self.answer(RELATION)
        if path.startswith("/api/v1/streaming"):
            return self.answer({"error": "not here"}, 404)
        if path in ("/api/v1/markers", "/api/v1/preferences"):
            return self.answer({})
        return self.answer([])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        self.record(body)
        path = urlparse(self.path).path
        if path == "/api/v1/statuses/1000/favourite":
            return self.answer(dict(POST, favourited=True, favourites_count=1))
        if path == "/api/v1/accounts/7/follow":
            return self.answer(dict(RELATION[0], following=True))
        return self.answer({})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]) if len(sys.argv) > 3 else 120.0, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
