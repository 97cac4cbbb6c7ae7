"""Another Mastodon instance on 127.0.0.1 that the program reads without signing
in: a local timeline of three posts, the user carol and her posts, all made from
recorded answers. Writes its port to the file given as the first argument and
every request line, followed by "auth" when it carried an Authorization header,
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


TEMPLATE = load("36-home.json")[0]
CAROL = load("13-account-bob.json")
CAROL.update({"id": "7001", "username": "carol", "acct": "carol", "display_name": "Carol"})


def post(n, text, author=None):
    p = copy.deepcopy(TEMPLATE)
    p.update({"id": str(n), "content": "<p>%s</p>" % text, "reblog": None, "media_attachments": [],
              "poll": None, "card": None, "pinned": False, "url": None})
    if author is not None:
        p["account"] = copy.deepcopy(author)
    return p


LOCAL = [post(5000 - i, "Remote post number %d" % (5000 - i)) for i in range(3)]
CAROLS = [post(6000 - i, "Carol far away says %d" % (6000 - i), CAROL) for i in range(2)]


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

    def do_GET(self):
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("%s %s%s\n" % (self.command, self.path,
                                   " auth" if self.headers.get("Authorization") else ""))
        path = urlparse(self.path).path
        if path == "/api/v1/timelines/public":
            return self.answer(LOCAL)
        if path == "/api/v1/accounts/lookup":
            return self.answer(CAROL)
        if path == "/api/v1/accounts/7001/statuses":
            return self.answer(CAROLS if "pinned=true" not in self.path else [])
        return self.answer({"error": "Record not found"}, 404)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]) if len(sys.argv) > 3 else 120.0, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
