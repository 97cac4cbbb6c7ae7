"""The window tests' Mastodon server on 127.0.0.1 (atspi_mastodon_server) for the
composer's attachments, poll and schedule: an upload is answered as still being
processed (no url yet) and recorded as an "UPLOAD" line with the file's name, type,
size and description; the attachment read again afterwards is ready. A new post
with a time comes back as a scheduled post. Arguments as for atspi_mastodon_server."""
import copy
import json
import os
import sys
from email.parser import BytesParser
from email.policy import HTTP
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_mastodon_server as base  # noqa: E402

UPLOADED = base.load("72-media-upload.json")
PROCESSED = base.load("74-media-get.json")
SCHEDULED = base.load("doc-scheduled-status.json")
MEDIA_ID = "m1"

BaseHandler = base.Handler


def form_parts(content_type, body):
    """The multipart form's parts: name -> (file name, type, content)."""
    message = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        parts[name] = (part.get_filename(), part.get_content_type(),
                       part.get_payload(decode=True) or b"")
    return parts


class Handler(BaseHandler):
    def note(self, line):
        with open(sys.argv[2], "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        if urlparse(self.path).path == "/api/v1/media/" + MEDIA_ID:
            self.record()
            return self.answer(dict(PROCESSED, id=MEDIA_ID))
        return BaseHandler.do_GET(self)

    def do_POST(self):
        path = urlparse(self.path).path
        if path in ("/api/v2/media", "/api/v1/media"):
            self.record()
            parts = form_parts(self.headers.get("Content-Type", ""), self.body())
            name, kind, content = parts.get("file", (None, None, b""))
            description = parts.get("description", (None, None, b""))[2].decode("utf-8", "replace")
            self.note("UPLOAD name=%s type=%s size=%d png=%s description=%s" % (
                name, kind, len(content), content.startswith(b"\x89PNG"), json.dumps(description)))
            return self.answer(dict(UPLOADED, id=MEDIA_ID, url=None), 202)
        if path == "/api/v1/statuses":
            self.record()
            raw = self.body().decode("utf-8", "replace")
            self.note("BODY " + raw)
            form = parse_qs(raw)
            if "scheduled_at" in form:
                s = copy.deepcopy(SCHEDULED)
                s["id"] = "sch-1"
                s["scheduled_at"] = form["scheduled_at"][0]
                s["params"]["text"] = form.get("status", [""])[0]
                return self.answer(s)
            return self.answer({"error": "This server takes only scheduled posts here"}, 422)
        return BaseHandler.do_POST(self)


if __name__ == "__main__":
    base.Handler = Handler
    base.main()
