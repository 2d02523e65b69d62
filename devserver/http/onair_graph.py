"""Facebook Graph stand-in of the development HTTP server (https only): GET /me, /me/friends and
/<id>/picture for the user whose access token is given. Fake users are set on the plain port with
POST /_dev/facebook {"token", "me": {...}, "friends": [...], "picture_b64"}.
"""

import base64
import json
import re
import threading

PICTURE_RE = re.compile(r"^/([0-9]{1,32})/picture$")


class GraphState:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_token = {}   # token -> {"me", "friends", "picture"}

    def set_user(self, data):
        token = data.get("token", "")
        if not token:
            return False
        picture = base64.b64decode(data["picture_b64"]) if data.get("picture_b64") else None
        with self.lock:
            self.by_token[token] = {"me": data.get("me", {}), "friends": data.get("friends", []),
                                    "picture": picture}
        return True


def answer(state, path, query):
    """(status, body, content type) for a Graph path, or None when the path is not Graph's."""
    match = PICTURE_RE.match(path)
    if path not in ("/me", "/me/friends") and not match:
        return None
    with state.lock:
        user = state.by_token.get(query.get("access_token", ""))
    if user is None:
        return 401, json.dumps({"error": {"message": "invalid token"}}).encode(), "application/json"
    if path == "/me":
        return 200, json.dumps(user["me"]).encode(), "application/json"
    if path == "/me/friends":
        return 200, json.dumps({"data": user["friends"]}).encode(), "application/json"
    if user["picture"] is None or match.group(1) != str(user["me"].get("id", "")):
        return 404, b"no picture", "text/plain"
    return 200, user["picture"], "image/jpeg"
