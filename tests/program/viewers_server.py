"""The window tests' Mastodon server on 127.0.0.1 (atspi_mastodon_server) with
what the viewers need: the newest post written by bob, whose avatar is a PNG
served here; bob's relationship (mutual follows); three followers of the
signed-in user. Arguments as for atspi_mastodon_server."""
import copy
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_mastodon_server as base  # noqa: E402

BOB = base.load("13-account-bob.json")
BOB["avatar"] = "http://mastodon.test/media/avatar.png"
base.POSTS[0]["account"] = BOB


def png(width, height):
    raw = b"".join(b"\x00" + b"".join(bytes((x * 255 // width, y * 255 // height, 128))
                                      for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


AVATAR = png(120, 90)


def follower(n):
    u = copy.deepcopy(BOB)
    u["id"] = "9%02d" % n
    u["username"] = u["acct"] = "follower%d" % n
    u["display_name"] = "Follower %d" % n
    return u


BaseHandler = base.Handler


class Handler(BaseHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/media/avatar.png":
            self.record()
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(AVATAR)))
            self.end_headers()
            self.wfile.write(AVATAR)
            return None
        if path == "/api/v1/accounts/relationships":
            self.record()
            return self.answer([{"id": BOB["id"], "following": True, "followed_by": True,
                                 "showing_reblogs": True, "notifying": False, "muting": False,
                                 "blocking": False}])
        if path == "/api/v1/accounts/%s/followers" % base.VERIFY["id"]:
            self.record()
            return self.answer([follower(n) for n in range(1, 4)])
        return BaseHandler.do_GET(self)


if __name__ == "__main__":
    base.Handler = Handler
    base.main()
