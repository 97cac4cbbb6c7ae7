"""The window tests' Mastodon server on 127.0.0.1 (atspi_mastodon_server.py) with
what a new sign-in asks of a server besides: registering the application,
exchanging the authorization code for a token, and the search for and follow of
the announcement account, all from recorded answers. Each request line goes to
the requests file with the bearer token it carried and, for a POST, its form
body, so that the test can tell which account asked for what.
Arguments: the port file, the requests file and the seconds to serve."""
import copy
import os
import sys
import threading
from http.server import ThreadingHTTPServer
from urllib.parse import unquote_plus, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_mastodon_server as base  # noqa: E402

APPS = base.load("01-apps-alice.json")
TOKEN = base.load("02-token-alice.json")
FOLLOWED = base.load("15-follow-bob.json")

ANNOUNCER_ID = "109900000000000001"
ANNOUNCER = copy.deepcopy(base.load("13-account-bob.json"))
ANNOUNCER.update({"id": ANNOUNCER_ID, "username": "ZorpaProjects", "display_name": "ZorpaProjects",
                  "acct": "ZorpaProjects@mastodon.social", "url": "https://mastodon.social/@ZorpaProjects"})
FOLLOWED["id"] = ANNOUNCER_ID


class Handler(base.Handler):
    def record(self, body=""):
        token = self.headers.get("Authorization") or "-"
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("%s %s [%s] %s\n" % (self.command, unquote_plus(self.path), token, body))

    def do_GET(self):
        if urlparse(self.path).path == "/api/v1/accounts/search":
            self.record()
            return self.answer([ANNOUNCER])
        return base.Handler.do_GET(self)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            body = unquote_plus(body)
        self.record(body)
        path = urlparse(self.path).path
        if path == "/api/v1/apps":
            return self.answer(APPS)
        if path == "/oauth/token":
            return self.answer(TOKEN)
        if path == "/api/v1/accounts/%s/follow" % ANNOUNCER_ID:
            return self.answer(FOLLOWED)
        return self.answer({})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    threading.Timer(float(sys.argv[3]) if len(sys.argv) > 3 else 120.0, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
