"""The web pages of the development HTTP server: GET /web/<path> from the committed web/ folder.

Files are served only from inside that folder (no "..", no hidden files, no links out of it);
/web/moved.html answers with a redirect to news.html.
"""

import os

WEB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web")

REDIRECTS = {
    "moved.html": "/web/news.html",
}

TYPES = {
    ".html": "text/html; charset=UTF-8",
    ".txt": "text/plain; charset=UTF-8",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".pdf": "application/pdf",
}


def answer(path):
    """(status, body, content type, headers) for a GET of |path| under /web/, else None."""
    if not path.startswith("/web/"):
        return None
    name = path[len("/web/"):]
    if name in REDIRECTS:
        return 302, b"moved", "text/plain; charset=UTF-8", [("Location", REDIRECTS[name])]
    parts = name.split("/")
    if not name or "\0" in name or any(p in ("", ".", "..") or p.startswith(".") for p in parts):
        return 404, b"not found", "text/plain; charset=UTF-8", []
    full = os.path.realpath(os.path.join(WEB_DIR, *parts))
    if not full.startswith(os.path.realpath(WEB_DIR) + os.sep) or not os.path.isfile(full):
        return 404, b"not found", "text/plain; charset=UTF-8", []
    with open(full, "rb") as f:
        body = f.read()
    ctype = TYPES.get(os.path.splitext(full)[1].lower(), "application/octet-stream")
    return 200, body, ctype, []
