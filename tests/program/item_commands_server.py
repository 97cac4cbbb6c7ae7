"""The window tests' Mastodon server on 127.0.0.1 (atspi_mastodon_server) for the
item commands' program test: a home timeline of one post by bob (account id 7),
the relationship with bob (not followed), and the like and follow answers.
Arguments as for atspi_mastodon_server."""
import copy
import os
import sys
from urllib.parse import urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_mastodon_server as base  # noqa: E402

POST = copy.deepcopy(base.load("36-home.json")[0])
POST.update({"id": "1000", "content": "<p>Like me</p>", "reblog": None, "media_attachments": [],
             "poll": None, "card": None, "pinned": False, "favourited": False,
             "created_at": "2026-12-21T17:10:00.000Z"})
POST["account"] = dict(POST["account"], id="7", acct="bob", username="bob", display_name="Bob")
RELATION = [{"id": "7", "following": False, "showing_reblogs": True, "muting": False,
             "blocking": False, "requested": False}]

BaseHandler = base.Handler


class Handler(BaseHandler):
    def do_GET(self):
        path = urlparse(self.path).path
        if path == "/api/v1/timelines/home":
            self.record()
            return self.answer([POST])
        if path == "/api/v1/accounts/relationships":
            self.record()
            return self.answer(RELATION)
        return BaseHandler.do_GET(self)

    def do_POST(self):
        path = urlparse(self.path).path
        if path == "/api/v1/statuses/1000/favourite":
            self.record()
            return self.answer(dict(POST, favourited=True, favourites_count=1))
        if path == "/api/v1/accounts/7/follow":
            self.record()
            return self.answer(dict(RELATION[0], following=True))
        return BaseHandler.do_POST(self)


if __name__ == "__main__":
    base.Handler = Handler
    base.main()
