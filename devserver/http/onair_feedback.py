"""Feedback script of the development HTTP API server.

  feedback.php (https only)  id, password, level, demerits, version, comment, device
                             -> "Done=<feedback number>", or "fail,badpassword" / "fail,form"

The password is checked against the account's stored hash; the fields are stored in SQLite
(the comment at most MAX_COMMENT characters). GET /_dev/feedback lists what was stored, without
passwords.
"""

import sqlite3
import threading

MAX_COMMENT = 2000
DEMERITS = {"audio", "video", "msg", "friend", "crash"}
FIELDS = ("account", "level", "demerits", "version", "comment", "device")


class FeedbackState:
    def __init__(self, users):
        self.users = users
        self.lock = threading.Lock()
        self.db = sqlite3.connect(":memory:", check_same_thread=False)
        self.db.execute("CREATE TABLE feedback (number INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, "
                        "level INTEGER, demerits TEXT, version INTEGER, comment TEXT, device TEXT)")

    def listed(self):
        with self.lock:
            rows = self.db.execute("SELECT number, %s FROM feedback ORDER BY number" % ", ".join(FIELDS)).fetchall()
        return [dict(zip(("number",) + FIELDS, r)) for r in rows]


def _form_ok(form):
    level, version = form.get("level", ""), form.get("version", "")
    if not (level.isdigit() and 1 <= int(level) <= 5):
        return False
    if not (version.isdigit() and len(version) <= 9):
        return False
    words = form.get("demerits", "").split()
    if any(w not in DEMERITS for w in words) or len(words) != len(set(words)):
        return False
    return len(form.get("comment", "")) <= MAX_COMMENT and len(form.get("device", "")) <= 32


def script_feedback(state, form):
    if not _form_ok(form):
        return "fail,form"
    user = state.users.login(form.get("id", ""), form.get("password", ""))
    if not isinstance(user, dict):
        return "fail,badpassword"
    with state.lock:
        cur = state.db.execute(
            "INSERT INTO feedback (account, level, demerits, version, comment, device) VALUES (?, ?, ?, ?, ?, ?)",
            (user["id"], int(form["level"]), form.get("demerits", ""), int(form["version"]),
             form.get("comment", ""), form.get("device", "")))
        number = cur.lastrowid
    return "Done=%d" % number
