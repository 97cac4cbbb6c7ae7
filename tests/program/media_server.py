"""The window tests' Mastodon server on 127.0.0.1 with media: the newest post
carries an audio attachment, the next one a video-site link, and files of the
folder given as the fourth argument are served under /media/ (with Range
answers, as a media server gives them). Arguments as atspi_mastodon_server.py,
then the media folder. Media requests are recorded with their User-Agent."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_mastodon_server as base  # noqa: E402

MEDIA = sys.argv[4]

base.POSTS[0]["content"] = "<p>Post number 1000 from the fixture, with a recording</p>"
base.POSTS[0]["media_attachments"] = [{
    "id": "m1", "type": "audio", "url": "http://mastodon.test/media/tone.ogg",
    "preview_url": None, "remote_url": None, "description": "a tone", "meta": {}}]
base.POSTS[1]["content"] = "<p>Watch https://www.youtube.com/watch?v=fixture</p>"


class Handler(base.Handler):
    def do_GET(self):
        if not self.path.startswith("/media/"):
            return super().do_GET()
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write("GET %s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        name = os.path.basename(self.path)
        try:
            with open(os.path.join(MEDIA, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.answer({"error": "not found"}, 404)
        start, end = 0, len(data) - 1
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes="):
            first, _, last = ranged[6:].partition("-")
            start = int(first or 0)
            end = min(int(last), end) if last else end
        if start > end:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(data))
            self.end_headers()
            return
        body = data[start:end + 1]
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", "audio/ogg")
        self.send_header("Accept-Ranges", "bytes")
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = base.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(str(server.server_port))
    base.threading.Timer(float(sys.argv[3]), server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
