"""Timeline scripts of the development HTTP API server.

HTTPS only (they are the timeline host's):
  timelineread.php          visitor, id, offset, limit -> the posts of owner id, newest first
  timelinepostfollow.php    follow, writer, name, text, pms -> "Done=<comment id>"
  timelineremovefollow.php  id, postid (a comment id) -> "Done"; 403 unless id wrote it
Both ports:
  timelinepost.php          id, writer, name, text, pms, srvr, attaches -> "Done=<post id>"; 400
                            unless every attached name is an unposted upload of this server
  timelineupload.php        multipart, file part "ufile" -> "Done=<stored name>"
  timelinelikeit.php, timelinedislikeit.php  id, postid -> "Done" (idempotent); 404 no post
  timelineremove.php        id, postid -> "Done"; 403 unless id wrote the post
  GET timeline/<name>       a stored photo

The read reply: posts joined by "<Z>", each "<fields><W><comments><W><likes>". Post fields by
"<R>": id, owner, writer, text, pms, names joined by "<P>", server time, deleted flag, photo host,
writer's nickname. Comments by "<X>", their fields by "<F>": id, post, writer, name, pms, text,
time, deleted flag. Likes: liker indexes joined by ";". Every text field (and the joined names and
the host) is form-URL-encoded, so no user text can forge a marker; deleted posts and comments are
sent with flag 1. Uploads that no post names within UPLOAD_LIFETIME seconds (on the clock of
POST /_dev/clock) are deleted. The state lives in the shared SQLite file; GET /_dev/timeline
lists it all.
"""

import os
import re
import threading
import urllib.parse

UPLOAD_LIFETIME = 600
MAX_LIMIT = 50
MAX_TEXT = 10000
MAX_ATTACHES = 9
INT_RE = re.compile(r"^\s*-?[0-9]{1,10}\s*$")
NAME_RE = re.compile(r"^[A-Za-z0-9_.-]{1,128}$")

SCHEMA = """
CREATE TABLE IF NOT EXISTS timeline_posts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER NOT NULL, writer INTEGER NOT NULL,
  text TEXT NOT NULL, pms INTEGER NOT NULL, attaches TEXT NOT NULL, created REAL NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0, srvr TEXT NOT NULL, nickname TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS timeline_comments (
  id INTEGER PRIMARY KEY AUTOINCREMENT, post INTEGER NOT NULL, writer INTEGER NOT NULL,
  name TEXT NOT NULL, text TEXT NOT NULL, pms INTEGER NOT NULL, created REAL NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS timeline_likes (
  post INTEGER NOT NULL, idx INTEGER NOT NULL, PRIMARY KEY (post, idx));
CREATE TABLE IF NOT EXISTS timeline_uploads (
  name TEXT PRIMARY KEY, created REAL NOT NULL, posted INTEGER NOT NULL DEFAULT 0);
"""


class TimelineState:
    def __init__(self, users, files_dir, now, next_name, hold=lambda path: None):
        self.users = users          # shares the user table's connection and lock
        self.dir = os.path.join(files_dir, "timeline")
        self.now = now
        self.next_name = next_name
        self.hold = hold            # holds an upload reply while a test asks (POST /_dev/hold)
        with users.lock:
            users.db.executescript(SCHEMA)
            users.db.commit()

    def sql(self, query, args=()):
        with self.users.lock:
            rows = self.users.db.execute(query, args).fetchall()
            self.users.db.commit()
        return rows

    def expire(self):
        """Deletes the uploads that no post named in time."""
        limit = self.now() - UPLOAD_LIFETIME
        for (name,) in self.sql("SELECT name FROM timeline_uploads WHERE posted = 0 AND created < ?", (limit,)):
            try:
                os.remove(os.path.join(self.dir, name))
            except FileNotFoundError:
                pass
            self.sql("DELETE FROM timeline_uploads WHERE name = ?", (name,))

    def listed(self):
        self.expire()
        posts = self.sql("SELECT id, owner, writer, text, attaches, deleted, srvr, nickname FROM timeline_posts ORDER BY id")
        comments = self.sql("SELECT id, post, writer, name, text, deleted FROM timeline_comments ORDER BY id")
        likes = self.sql("SELECT post, idx FROM timeline_likes ORDER BY post, idx")
        uploads = self.sql("SELECT name, posted FROM timeline_uploads ORDER BY created, name")
        files = sorted(os.listdir(self.dir)) if os.path.isdir(self.dir) else []
        keys = ("id", "owner", "writer", "text", "attaches", "deleted", "srvr", "nickname")
        return {
            "posts": [dict(zip(keys, p)) for p in posts],
            "comments": [dict(zip(("id", "post", "writer", "name", "text", "deleted"), c)) for c in comments],
            "likes": [list(l) for l in likes],
            "uploads": [{"name": n, "posted": bool(p)} for n, p in uploads],
            "files": [f for f in files if not f.startswith(".")],
        }


def enc(text):
    return urllib.parse.quote_plus(str(text), safe="")


def number(form, key):
    value = form.get(key, "")
    return int(value) if INT_RE.match(value) else None


def fmt_time(t):
    return ("%.3f" % t).rstrip("0").rstrip(".")


def read(st, form):
    owner, visitor = number(form, "id"), number(form, "visitor")
    if owner is None or visitor is None:
        return 400, "fail,form"
    offset = max(number(form, "offset") or 0, 0)
    limit = min(max(number(form, "limit") or 0, 0), MAX_LIMIT)
    rows = st.sql("SELECT id, owner, writer, text, pms, attaches, created, deleted, srvr, nickname"
                  " FROM timeline_posts WHERE owner = ? ORDER BY id DESC", (owner,))
    out, live = [], 0
    for row in rows:
        if live >= offset + limit:
            break
        pid, powner, writer, text, pms, attaches, created, deleted, srvr, nickname = row
        if not deleted:
            live += 1
            if live <= offset:
                continue
        fields = [str(pid), str(powner), str(writer), enc(text), str(pms), enc(attaches), fmt_time(created),
                  "1" if deleted else "0", enc(srvr), enc(nickname)]
        comments = []
        for cid, cwriter, name, ctext, cpms, ccreated, cdeleted in st.sql(
                "SELECT id, writer, name, text, pms, created, deleted FROM timeline_comments WHERE post = ?"
                " ORDER BY id", (pid,)):
            comments.append("<F>".join([str(cid), str(pid), str(cwriter), enc(name), str(cpms), enc(ctext),
                                        fmt_time(ccreated), "1" if cdeleted else "0"]))
        likes = [str(i) for (i,) in st.sql("SELECT idx FROM timeline_likes WHERE post = ? ORDER BY rowid", (pid,))]
        out.append("<R>".join(fields) + "<W>" + "<X>".join(comments) + "<W>" + ";".join(likes))
    return 200, "<Z>".join(out)


def post(st, form):
    owner, writer = number(form, "id"), number(form, "writer")
    text = form.get("text", "")
    if owner is None or writer is None or len(text) > MAX_TEXT:
        return 400, "fail,form"
    names = [n for n in form.get("attaches", "").split("<P>")] if form.get("attaches", "") else []
    if len(names) > MAX_ATTACHES or len(set(names)) != len(names):
        return 400, "fail,attaches"
    st.expire()
    for n in names:
        if not NAME_RE.match(n) or not st.sql("SELECT 1 FROM timeline_uploads WHERE name = ? AND posted = 0", (n,)):
            return 400, "fail,attaches"
    for n in names:
        st.sql("UPDATE timeline_uploads SET posted = 1 WHERE name = ?", (n,))
    with st.users.lock:
        cur = st.users.db.execute(
            "INSERT INTO timeline_posts (owner, writer, text, pms, attaches, created, srvr, nickname)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            (owner, writer, text, number(form, "pms") or 0, "<P>".join(names), st.now(),
             form.get("srvr", "")[:256], form.get("name", "")[:256]))
        st.users.db.commit()
        pid = cur.lastrowid
    return 200, "Done=%d" % pid


def upload(st, form, files):
    part = next((f for f in files if f["name"] == "ufile"), None)
    if part is None or not part["data"]:
        return 400, "fail,nofile"
    base = re.sub(r"[^A-Za-z0-9_.-]", "", os.path.basename((part["filename"] or "").replace("\\", "/")))[:64]
    name = "t%s_%s" % (st.next_name(), base or "photo.jpg")
    os.makedirs(st.dir, exist_ok=True)
    tmp = os.path.join(st.dir, ".%s.tmp" % name)
    with open(tmp, "wb") as f:
        f.write(part["data"])
    os.replace(tmp, os.path.join(st.dir, name))
    st.sql("INSERT INTO timeline_uploads (name, created) VALUES (?, ?)", (name, st.now()))
    st.hold("/onair/timelineupload.php")
    return 200, "Done=" + name


def live_post(st, form):
    pid = number(form, "postid")
    if pid is None:
        return None
    rows = st.sql("SELECT id, writer FROM timeline_posts WHERE id = ? AND deleted = 0", (pid,))
    return rows[0] if rows else None


def like(st, form, present):
    who, row = number(form, "id"), live_post(st, form)
    if who is None or row is None:
        return 404, "fail,nopost"
    if present:
        st.sql("INSERT OR IGNORE INTO timeline_likes (post, idx) VALUES (?, ?)", (row[0], who))
    else:
        st.sql("DELETE FROM timeline_likes WHERE post = ? AND idx = ?", (row[0], who))
    return 200, "Done"


def remove(st, form):
    who, row = number(form, "id"), live_post(st, form)
    if who is None or row is None:
        return 404, "fail,nopost"
    if row[1] != who:
        return 403, "fail,notwriter"
    st.sql("UPDATE timeline_posts SET deleted = 1 WHERE id = ?", (row[0],))
    return 200, "Done"


def comment(st, form):
    pid, writer, text = number(form, "follow"), number(form, "writer"), form.get("text", "")
    if pid is None or writer is None or len(text) > MAX_TEXT:
        return 400, "fail,form"
    if not st.sql("SELECT 1 FROM timeline_posts WHERE id = ? AND deleted = 0", (pid,)):
        return 404, "fail,nopost"
    with st.users.lock:
        cur = st.users.db.execute(
            "INSERT INTO timeline_comments (post, writer, name, text, pms, created) VALUES (?, ?, ?, ?, ?, ?)",
            (pid, writer, form.get("name", "")[:256], text, number(form, "pms") or 0, st.now()))
        st.users.db.commit()
        cid = cur.lastrowid
    return 200, "Done=%d" % cid


def remove_comment(st, form):
    who, cid = number(form, "id"), number(form, "postid")
    rows = st.sql("SELECT writer FROM timeline_comments WHERE id = ? AND deleted = 0", (cid,)) if cid is not None else []
    if who is None or not rows:
        return 404, "fail,nocomment"
    if rows[0][0] != who:
        return 403, "fail,notwriter"
    st.sql("UPDATE timeline_comments SET deleted = 1 WHERE id = ?", (cid,))
    return 200, "Done"


TLS_SCRIPTS = {
    "timelineread.php": read,
    "timelinepostfollow.php": comment,
    "timelineremovefollow.php": remove_comment,
}
SCRIPTS = {
    "timelinepost.php": post,
    "timelinelikeit.php": lambda st, form: like(st, form, True),
    "timelinedislikeit.php": lambda st, form: like(st, form, False),
    "timelineremove.php": remove,
}


def answer(st, method, name, form, files, is_tls):
    """(status, body bytes, content type) for a timeline path, or None for other paths."""
    if name is None:
        return None
    if method == "GET" and name.startswith("timeline/"):
        photo = name[len("timeline/"):]
        full = os.path.join(st.dir, photo)
        if NAME_RE.match(photo) and not photo.startswith(".") and os.path.isfile(full):
            with open(full, "rb") as f:
                return 200, f.read(), "image/jpeg"
        return 404, b"no such photo", "text/plain; charset=UTF-8"
    if method != "POST":
        return None
    if name in TLS_SCRIPTS:
        if not is_tls:
            return 403, b"fail,https", "text/plain; charset=UTF-8"
        status, out = TLS_SCRIPTS[name](st, form)
    elif name in SCRIPTS:
        status, out = SCRIPTS[name](st, form)
    elif name == "timelineupload.php":
        status, out = upload(st, form, files)
    else:
        return None
    return status, out.encode("utf-8"), "text/plain; charset=UTF-8"
