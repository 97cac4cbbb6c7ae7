"""A Mastodon server on 127.0.0.1 for the post viewer's program test: the
signed-in account and instance from recorded answers, a home timeline of two
posts made from a recorded one (a post with an image, counts and a client; a
post with an open single-choice poll), each post and the poll on request, and
the vote. Writes its port to the file given as the first argument and every
request line (a POST with its form body) to the second. Ends by itself after the
number of seconds given as the third argument."""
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
TEMPLATE = load("36-home.json")[0]

POLL = {"id": "77", "expires_at": "2099-01-01T00:00:00.000Z", "expired": False, "multiple": False,
        "votes_count": 0, "voters_count": 0, "voted": False, "own_votes": [], "emojis": [],
        "options": [{"title": "Red", "votes_count": 0}, {"title": "Blue", "votes_count": 0}]}


def post(n, content):
    p = copy.deepcopy(TEMPLATE)
    p["id"] = str(n)
    p["content"] = content
    p["reblog"] = None
    p["media_attachments"] = []
    p["poll"] = None
    p["card"] = None
    p["pinned"] = False
    p["created_at"] = "2026-12-21T17:%02d:00.000Z" % (n % 60)
    return p


PICTURE = post(1000, "<p>Look at this picture</p>")
PICTURE["media_attachments"] = [{
    "id": "5", "type": "image", "url": "http://mastodon.test/media/5.png",
    "preview_url": "http://mastodon.test/media/5s.png", "description": "A red square"}]
PICTURE["favourites_count"] = 3
PICTURE["reblogs_count"] = 2
PICTURE["visibility"] = "unlisted"
PICTURE["application"] = {"name": "Fixture App", "website": None}
PICTURE["edited_at"] = "2026-12-21T17:45:00.000Z"
# Its versions, oldest first: the first text spoke of a drawing.
ORIGINAL = dict(copy.deepcopy(PICTURE), content="<p>Look at this drawing</p>",
                created_at="2026-12-21T17:40:00.000Z")
HISTORY = [ORIGINAL, dict(copy.deepcopy(PICTURE), created_at="2026-12-21T17:45:00.000Z")]
QUESTION = post(999, "<p>Which colour?</p>")
QUESTION["poll"] = POLL
POSTS = [PICTURE, QUESTION]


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
            return self.answer(POSTS)
        for p in POSTS:
            if path == "/api/v1/statuses/" + p["id"]:
                return self.answer(p)
        if path == "/api/v1/statuses/1000/history":
            return self.answer(HISTORY)
        if path == "/api/v1/polls/77":
            return self.answer(POLL)
        if path.startswith("/api/v1/streaming"):
            return self.answer({"error": "not here"}, 404)
        if path in ("/api/v1/markers", "/api/v1/preferences"):
            return self.answer({})
        return self.answer([])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        self.record(body)
        if urlparse(self.path).path == "/api/v1/polls/77/votes":
            voted = dict(POLL, voted=True, own_votes=[1], votes_count=1)
            return self.answer(voted)
        return self.answer({})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]) if len(sys.argv) > 3 else 120.0, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
