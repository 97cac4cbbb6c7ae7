"""A Mastodon server on 127.0.0.1 for the window tests: the signed-in account
and instance from recorded answers, a home timeline of 30 posts made from a
recorded one, empty lists elsewhere; a new post is answered as made, its form
recorded as a "BODY" line. Writes its port to the file given as the
first argument and every request line to the second. Ends by itself after the
number of seconds given as the third argument."""
import copy
import html
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "mastodon_http")


def load(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return json.load(f)


VERIFY = load("09-verify-alice.json")
INSTANCE_V1 = load("07-instance-v1.json")
INSTANCE_V2 = load("08-instance-v2.json")
TEMPLATE = load("36-home.json")[0]


def make_posts(count=30):
    posts = []
    for i in range(count):
        n = 1000 - i
        p = copy.deepcopy(TEMPLATE)
        p["id"] = str(n)
        p["content"] = "<p>Post number %d from the fixture</p>" % n
        p["reblog"] = None
        p["media_attachments"] = []
        p["poll"] = None
        p["card"] = None
        p["pinned"] = False
        p["created_at"] = "2026-12-21T17:%02d:00.000Z" % (59 - i)
        posts.append(p)
    return posts


POSTS = make_posts()
POSTS_MADE = []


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

    def record(self):
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (self.command, self.path))

    def do_GET(self):
        self.record()
        url = urlparse(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        path = url.path
        if path == "/api/v1/accounts/verify_credentials":
            return self.answer(VERIFY)
        if path == "/api/v1/instance":
            return self.answer(INSTANCE_V1)
        if path == "/api/v2/instance":
            return self.answer(INSTANCE_V2)
        if path == "/api/v1/timelines/home":
            items = POSTS
            if "max_id" in q:
                items = [p for p in items if int(p["id"]) < int(q["max_id"])]
            if "since_id" in q:
                items = [p for p in items if int(p["id"]) > int(q["since_id"])]
            return self.answer(items[: int(q.get("limit", 40))])
        if path.startswith("/api/v1/streaming"):
            return self.answer({"error": "not here"}, 404)
        if path in ("/api/v1/markers", "/api/v1/preferences"):
            return self.answer({})
        if path.startswith("/api/v1/accounts/") and path.endswith("/statuses"):
            return self.answer([])
        return self.answer([])

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if urlparse(self.path).path == "/api/v1/statuses":
            # A new post: its form is recorded, and the post comes back as the server made it.
            with open(sys.argv[2], "a", encoding="utf-8") as f:
                f.write("BODY %s\n" % body.decode("utf-8", "replace"))
            form = {k: v[0] for k, v in parse_qs(body.decode("utf-8", "replace")).items()}
            p = copy.deepcopy(TEMPLATE)
            p["id"] = str(5000 + len(POSTS_MADE))
            POSTS_MADE.append(p["id"])
            p["content"] = "<p>%s</p>" % html.escape(form.get("status", ""))
            p["visibility"] = form.get("visibility", "public")
            p["reblog"] = None
            p["media_attachments"] = []
            p["poll"] = None
            return self.answer(p)
        return self.answer({})


    def do_PUT(self):
        # An edit: its form is recorded, and the post comes back edited.
        self.record()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("BODY %s\n" % body.decode("utf-8", "replace"))
        form = {k: v[0] for k, v in parse_qs(body.decode("utf-8", "replace")).items()}
        p = copy.deepcopy(TEMPLATE)
        p["id"] = urlparse(self.path).path.rsplit("/", 1)[-1]
        p["content"] = "<p>%s</p>" % html.escape(form.get("status", ""))
        p["reblog"] = None
        p["media_attachments"] = []
        p["poll"] = None
        return self.answer(p)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]) if len(sys.argv) > 3 else 120.0, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
