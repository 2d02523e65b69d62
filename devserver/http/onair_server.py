#!/usr/bin/env python3
"""Development stand-in of the HTTP API: the /onair/ scripts over HTTP and HTTPS.

Written from the wire forms alone, in another language than the client, so a symmetric bug in the
client cannot hide behind it. Standard library only (Debian's python3).

What it does:
  * serves /onair/ over plain HTTP and, with --tls-dir, over HTTPS with a test CA that it
    generates there with openssl on first start (never committed);
  * records every request (method, path, query and form fields in order, file parts) so tests can
    assert what the client sent: GET /_dev/requests;
  * answers with scripted replies that a test installs (POST /_dev/script, or --script FILE);
  * implements for real the scripts that later flows chain: the JSON login, the buddy list XML,
    buddy add/remove, attachment and profile photo uploads, and the downloads of what was stored;
  * answers the account, version, announcement, credit, server-address, SIP-account and
    offline-message scripts from per-user state (an announcement carries a picture to fetch).

The control paths under /_dev/ are served on the plain HTTP port only, and the server binds to
loopback unless told otherwise.

On start it prints one line to standard output and flushes it:
  READY http=<port> https=<port or 0> ca=<path of the CA certificate or ->
"""

import argparse
import base64
import email.parser
import fcntl
import email.policy
import hashlib
import hmac
import json
import os
import re
import secrets
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import onair_account
import onair_contacts
import onair_paid
import onair_conference
import onair_location
import onair_graph
import onair_currency
import onair_web
import onair_feedback
import onair_groups
import onair_timeline
import onair_home

MAX_BODY = 64 * 1024 * 1024  # larger request bodies are refused with 413
GROUP_BASE = 100000000

# ---------------------------------------------------------------------------------------------
# Users and buddies (the table the signalling server shares).

SCHEMA = """
CREATE TABLE IF NOT EXISTS users (
  idx INTEGER PRIMARY KEY,
  id TEXT UNIQUE NOT NULL,
  salt TEXT NOT NULL,
  pwhash TEXT NOT NULL,
  nickname TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  mood TEXT NOT NULL DEFAULT '',
  sipip TEXT NOT NULL DEFAULT '',
  photo_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS groups (
  gid INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS group_members (
  gid INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  PRIMARY KEY (gid, idx)
);
CREATE TABLE IF NOT EXISTS offline (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner INTEGER NOT NULL,
  sender INTEGER NOT NULL,
  sent INTEGER NOT NULL,
  body TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS buddies (
  owner INTEGER NOT NULL,
  buddy INTEGER NOT NULL,
  PRIMARY KEY (owner, buddy)
);
"""

# The SIP server's digest table (kamailio's "subscriber" in its own layout, with its "version"
# row): HA1 = MD5("<name>:<realm>:<password>") of each SIP name of each user, never a password.
SIP_SCHEMA = """
CREATE TABLE IF NOT EXISTS version (
  table_name VARCHAR(32) NOT NULL,
  table_version INTEGER DEFAULT 0 NOT NULL,
  CONSTRAINT version_table_name_idx UNIQUE (table_name)
);
INSERT OR IGNORE INTO version (table_name, table_version) VALUES ('subscriber', 7);
CREATE TABLE IF NOT EXISTS subscriber (
  id INTEGER PRIMARY KEY NOT NULL,
  username VARCHAR(64) DEFAULT '' NOT NULL,
  domain VARCHAR(64) DEFAULT '' NOT NULL,
  password VARCHAR(64) DEFAULT '' NOT NULL,
  ha1 VARCHAR(128) DEFAULT '' NOT NULL,
  ha1b VARCHAR(128) DEFAULT '' NOT NULL,
  owner INTEGER DEFAULT 0 NOT NULL,
  CONSTRAINT subscriber_account_idx UNIQUE (username, domain)
);
"""
SIP_REALM = "zuna.dev"


def sip_account_password(salt):
    """The password of a user's web-call SIP account (getsipaccount_ios.php): derived from the
    account's salt, so it changes with the password."""
    return hashlib.sha256(("sip" + salt).encode()).hexdigest()[:12]


def sip_names(idx, account, password, salt):
    """A user's three SIP names with their passwords: the account name (own account), "**<index>"
    (paid calls and conferences) and the decimal index (web-call account)."""
    return [(account, password), ("**%d" % idx, password), (str(idx), sip_account_password(salt))]


def ha1(name, realm, password):
    return hashlib.md5(("%s:%s:%s" % (name, realm, password)).encode("utf-8")).hexdigest()


def hash_password(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt), 20000).hex()


class Users:
    """The user table. Passwords are kept as salted PBKDF2 hashes, never in the clear."""

    def __init__(self, path, sip_realm=SIP_REALM, sip_server=""):
        self.lock = threading.Lock()
        # What the login reply's "sipip" names for users added without one (the SIP server).
        self.sip_realm = sip_realm
        self.sip_server = sip_server
        # The web-call account's server (getsipaccount_ios.php), reached over UDP.
        self.sip_udp_server = "127.0.0.1"
        self.db = sqlite3.connect(path, check_same_thread=False, timeout=10)
        self.db.executescript(SCHEMA)
        self.db.executescript(SIP_SCHEMA)
        # Files made before the Facebook ids existed get the column.
        columns = [r[1] for r in self.db.execute("PRAGMA table_info(users)")]
        if "fbid" not in columns:
            self.db.execute("ALTER TABLE users ADD COLUMN fbid TEXT NOT NULL DEFAULT ''")
        self.db.commit()

    def add(self, idx, account, password, nickname="", email="", mood="", sipip="",
            photo_version=0, fbid=""):
        salt = secrets.token_hex(16)
        with self.lock:
            self.db.execute(
                "INSERT OR REPLACE INTO users (idx, id, salt, pwhash, nickname, email, mood, sipip,"
                " photo_version, fbid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (idx, account, salt, hash_password(password, salt), nickname, email, mood,
                 sipip or self.sip_server, photo_version, fbid))
            self.write_sip_names(idx, account, password, salt)
            self.db.commit()

    def set_password(self, account, password):
        """A new password (and salt) for |account|, its SIP digests rewritten; False when there
        is no such user."""
        salt = secrets.token_hex(16)
        with self.lock:
            row = self.db.execute("SELECT idx FROM users WHERE id = ?", (account,)).fetchone()
            if row is None:
                return False
            self.db.execute("UPDATE users SET salt = ?, pwhash = ? WHERE idx = ?",
                            (salt, hash_password(password, salt), row[0]))
            self.write_sip_names(row[0], account, password, salt)
            self.db.commit()
        return True

    def write_sip_names(self, idx, account, password, salt):
        """Replaces the user's rows of the SIP digest table (under the lock, before a commit)."""
        self.db.execute("DELETE FROM subscriber WHERE owner = ?", (idx,))
        for name, secret in sip_names(idx, account, password, salt):
            self.db.execute(
                "INSERT OR REPLACE INTO subscriber (username, domain, ha1, owner) VALUES (?, '', ?, ?)",
                (name, ha1(name, self.sip_realm, secret), idx))

    def update_fields(self, idx, fields):
        """Sets mood, nickname, photo_version or fbid of an existing user."""
        allowed = ("mood", "nickname", "photo_version", "fbid")
        with self.lock:
            for key in allowed:
                if key in fields:
                    self.db.execute("UPDATE users SET %s = ? WHERE idx = ?" % key, (fields[key], idx))
            self.db.commit()

    def user(self, idx):
        with self.lock:
            row = self.db.execute(
                "SELECT idx, id, nickname, mood, photo_version, fbid FROM users WHERE idx = ?",
                (idx,)).fetchone()
        if row is None:
            return None
        return dict(zip(("idx", "id", "nickname", "mood", "photo_version", "fbid"), row))

    def others(self, owner, limit):
        """Users who are neither the owner nor his buddies, with friends in common."""
        with self.lock:
            return self.db.execute(
                "SELECT u.idx, u.id, u.nickname,"
                " (SELECT COUNT(*) FROM buddies a JOIN buddies b ON a.buddy = b.buddy"
                "  WHERE a.owner = ? AND b.owner = u.idx)"
                " FROM users u WHERE u.idx != ? AND u.idx NOT IN"
                " (SELECT buddy FROM buddies WHERE owner = ?) ORDER BY u.idx LIMIT ?",
                (owner, owner, owner, limit)).fetchall()

    def by_facebook(self, fbids):
        wanted = [f for f in fbids if f]
        if not wanted:
            return []
        with self.lock:
            marks = ",".join("?" * len(wanted))
            return self.db.execute(
                "SELECT idx, id, nickname FROM users WHERE fbid IN (%s) ORDER BY idx" % marks,
                wanted).fetchall()

    def set_group(self, gid, name, members):
        with self.lock:
            self.db.execute("INSERT OR REPLACE INTO groups (gid, name) VALUES (?, ?)", (gid, name))
            self.db.execute("DELETE FROM group_members WHERE gid = ?", (gid,))
            for m in members:
                self.db.execute("INSERT OR IGNORE INTO group_members (gid, idx) VALUES (?, ?)",
                                (gid, m))
            self.db.commit()

    def groups_of(self, idx):
        with self.lock:
            return self.db.execute(
                "SELECT g.gid, g.name FROM groups g JOIN group_members m ON m.gid = g.gid"
                " WHERE m.idx = ? ORDER BY g.gid", (idx,)).fetchall()

    def group(self, gid):
        with self.lock:
            row = self.db.execute("SELECT name FROM groups WHERE gid = ?", (gid,)).fetchone()
            if row is None:
                return None
            members = [r[0] for r in self.db.execute(
                "SELECT idx FROM group_members WHERE gid = ? ORDER BY idx", (gid,))]
        return row[0], members

    def login(self, account, password):
        """Returns the user's row as a dict, 'nonmember' or 'badpassword'."""
        with self.lock:
            row = self.db.execute(
                "SELECT idx, id, salt, pwhash, nickname, email, mood, sipip FROM users WHERE id = ?",
                (account,)).fetchone()
        if row is None:
            return "nonmember"
        if not hmac.compare_digest(hash_password(password, row[2]), row[3]):
            return "badpassword"
        keys = ("idx", "id", "salt", "pwhash", "nickname", "email", "mood", "sipip")
        return dict(zip(keys, row))

    def password_of_idx_matches(self, idx, password):
        with self.lock:
            row = self.db.execute("SELECT salt, pwhash FROM users WHERE idx = ?", (idx,)).fetchone()
        return row is not None and hmac.compare_digest(hash_password(password, row[0]), row[1])

    def buddies(self, owner):
        with self.lock:
            return self.db.execute(
                "SELECT u.idx, u.id, u.nickname,"
                " (SELECT COUNT(*) FROM buddies a JOIN buddies b ON a.buddy = b.buddy"
                "  WHERE a.owner = ? AND b.owner = u.idx)"
                " FROM buddies f JOIN users u ON u.idx = f.buddy WHERE f.owner = ? ORDER BY u.idx",
                (owner, owner)).fetchall()

    def set_buddy(self, owner, buddy, present):
        with self.lock:
            if present:
                self.db.execute("INSERT OR IGNORE INTO buddies (owner, buddy) VALUES (?, ?)",
                                (owner, buddy))
            else:
                self.db.execute("DELETE FROM buddies WHERE owner = ? AND buddy = ?", (owner, buddy))
            self.db.commit()

    def update_profile(self, account, nickname, email, mood):
        with self.lock:
            self.db.execute("UPDATE users SET nickname = ?, email = ?, mood = ? WHERE id = ?",
                            (nickname, email, mood, account))
            self.db.commit()

    def bump_photo(self, idx):
        with self.lock:
            self.db.execute("UPDATE users SET photo_version = photo_version + 1 WHERE idx = ?",
                            (idx,))
            self.db.commit()


# ---------------------------------------------------------------------------------------------
# Request records and scripted replies.

class State:
    def __init__(self, users, files_dir):
        self.users = users
        self.files_dir = files_dir
        self.cond = threading.Condition()
        self.records = []
        self.scripts = []  # dicts: path, status, body (bytes), content_type, times, after
        self.completed_paths = []
        self.counter = 0
        self.rwt_server = "127.0.0.1:9335"  # what getrwtservice.php answers
        # Stored uploads in the order they were stored, with their checksums (GET /_dev/uploads).
        self.uploads = []
        # Replies of upload scripts to hold: path -> how many more to hold; held: [path, event].
        self.holds = {}
        self.held = []
        # Paths whose replies are held before their change (the group scripts), not after.
        self.hold_before = set()
        # Per-user values of the account scripts, keyed by user index.
        self.credit = {}
        self.tokens = {}
        self.pushes = {}  # device token -> queued push payloads (apns.php), taken by /_dev/pushes
        # user index -> pushes for a user whose device has sent no token yet (a first login whose
        # token is still on its way), handed to the token when it comes
        self.pushes_without_token = {}
        self.classes = {}
        self.app_version = "1.0"
        self.force_upgrade = 0
        # Sign-up and SMS-code state (onair_account.py).
        self.account = onair_account.AccountState(users, hash_password)
        self.location = onair_location.LocationState(self.account.now)
        self.graph = onair_graph.GraphState()
        self.phones = onair_contacts.Phones(users)
        self.seekers = onair_contacts.Seekers(self.account.now)
        self.currency = onair_currency.CurrencyState()
        self.paid = onair_paid.PaidState(DEFAULT_CREDIT)
        self.conference = onair_conference.ConferenceState()
        self.feedback = onair_feedback.FeedbackState(users)
        onair_groups.prepare(users)
        self.timeline = onair_timeline.TimelineState(users, files_dir, self.account.now, self.next_name,
                                                     self.hold_if_asked)
        self.home = onair_home.HomeState(users)

    def record(self, rec):
        with self.cond:
            rec["seq"] = len(self.records)
            self.records.append(rec)
            self.cond.notify_all()

    def completed(self, path):
        with self.cond:
            self.completed_paths.append(path)
            self.cond.notify_all()

    def wait_completed(self, path, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while path not in self.completed_paths:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def take_script(self, path):
        with self.cond:
            for s in self.scripts:
                if s["path"] == path and s["times"] != 0:
                    if s["times"] > 0:
                        s["times"] -= 1
                    return dict(s)
        return None

    def add_script(self, entry):
        body = entry.get("body", "")
        if "body_b64" in entry:
            body = base64.b64decode(entry["body_b64"])
        elif isinstance(body, str):
            body = body.encode("utf-8")
        entry = {
            "path": entry["path"],
            "status": int(entry.get("status", 200)),
            "body": body,
            "content_type": entry.get("content_type", "text/html; charset=UTF-8"),
            "times": int(entry.get("times", -1)),
            "after": entry.get("after"),
            "drop": bool(entry.get("drop", False)),
            "truncate": bool(entry.get("truncate", False)),
            "headers": [(str(k), str(v)) for k, v in entry.get("headers", [])],
        }
        with self.cond:
            # The newest script for a path wins.
            self.scripts.insert(0, entry)

    def hold_if_asked(self, path, when="after"):
        """Holds this reply while a test keeps it held (POST /_dev/release lets it go); |when| is
        "before" or "after" the script's change, as the hold asked."""
        with self.cond:
            if self.holds.get(path, 0) <= 0:
                return
            if ("before" if path in self.hold_before else "after") != when:
                return
            self.holds[path] -= 1
            entry = [path, threading.Event()]
            self.held.append(entry)
            self.cond.notify_all()
        # Bounded, so a test that never releases cannot keep the server thread forever.
        entry[1].wait(300)
        with self.cond:
            if entry in self.held:
                self.held.remove(entry)

    def next_name(self):
        with self.cond:
            self.counter += 1
            return "%d%04d" % (int(time.time()), self.counter)


def plain_name(name):
    """Reduces a client-given file name to a plain base name, or None."""
    name = name.replace("\\", "/").rsplit("/", 1)[-1]
    if name in ("", ".", "..") or "\x00" in name:
        return None
    return name


def digits(text):
    m = re.match(r"\s*([+-]?\d+)", text or "")
    return int(m.group(1)) if m else 0


# ---------------------------------------------------------------------------------------------
# Body parsing.

def parse_multipart(content_type, body):
    """Returns ([(name, value)], [{name, filename, content_type, data}]) in body order."""
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("latin-1")
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    fields, files = [], []
    if not msg.is_multipart():
        return fields, files
    for part in msg.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_param("filename", header="content-disposition")
        if name is None and filename is None:
            continue  # a part without a name (an empty one between two delimiters) is no field
        data = part.get_payload(decode=True) or b""
        if filename is not None:
            files.append({"name": name, "filename": filename,
                          "content_type": part.get_content_type(), "data": data})
        else:
            fields.append((name, data.decode("utf-8", "replace")))
    return fields, files


# ---------------------------------------------------------------------------------------------
# The real scripts.

UPLOAD_DIRS = {
    "uploadvmemo_zuna.php": "vmemo",
    "uploadvmemo_mp3.php": "vmemo",
    "uploadimage_zuna.php": "mms",
    "uploadfiles_zuna.php": "ulfiles",
}

DOWNLOAD_RE = re.compile(
    r"^/onair/(vmemo|mms|ulfiles|profiles|profiles/thumbs|groups|groups/thumbs|profiles/ads)/([^/]+)$")


def store_file(state, folder, name, data):
    target_dir = os.path.join(state.files_dir, folder)
    os.makedirs(target_dir, exist_ok=True)
    tmp = os.path.join(target_dir, ".%s.tmp" % name)
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, os.path.join(target_dir, name))


def script_login(state, form):
    account = form.get("id", "")
    result = state.users.login(account, form.get("password", ""))
    if result == "nonmember":
        return 200, {"code": "nonmember"}
    if result == "badpassword":
        return 200, {"code": "fail,password"}
    return 200, {"code": "ok", "idx": result["idx"], "nickname": result["nickname"],
                 "email": result["email"], "mood": result["mood"], "sipip": result["sipip"]}


def script_buddy_list(state, form):
    owner = digits(form.get("idx", ""))
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<fs>"]
    for idx, account, nickname, joint in state.users.buddies(owner):
        out.append('<f idx="%d" id="%s" nn="%s" jf="%d"/>' % (
            idx, xml_attr(account), xml_attr(urllib.parse.quote(nickname, safe="")), joint))
    out.append("</fs>")
    return "\n".join(out).encode("utf-8")


def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def script_buddy_change(state, form, present):
    owner = digits(form.get("id", ""))
    # Only the owner changes a buddy list: the password of user "id" (an index) must match.
    if not state.users.password_of_idx_matches(owner, form.get("password", "")):
        return b"fail,password"
    changed = 0
    for piece in re.split(r"[,\s]+", form.get("idxs", "")):
        if piece:
            state.users.set_buddy(owner, digits(piece), present)
            changed += 1
    return ("Done=%d" % changed).encode()


def script_upload(state, script, form, files):
    upload = next((f for f in files if f["name"] == "ufile"), None)
    if upload is None:
        return 200, b"fail,nofile"
    sender = digits(form.get("id", ""))
    to = digits(form.get("to", ""))
    original = plain_name(form.get("fn", "") or upload["filename"] or "") or "file"
    unique = state.next_name()
    if script == "uploadfiles_zuna.php":
        # A stored file keeps the sender's name before its last "_".
        stored = "%s_%d%s" % (original, sender, unique)
    else:
        # The third "_" piece (counting "Done=<sender>" as the first) is the peer's number.
        ext = os.path.splitext(original)[1] or ".bin"
        stored = "%d_%s_%d%s" % (sender, unique, to, ext)
    store_file(state, UPLOAD_DIRS[script], stored, upload["data"])
    with state.cond:
        state.uploads.append({"script": script, "stored": stored, "to": to, "id": sender,
                              "fn": form.get("fn", ""), "size": len(upload["data"]),
                              "sha256": hashlib.sha256(upload["data"]).hexdigest()})
    state.hold_if_asked("/onair/" + script)
    return 200, ("Done=" + stored).encode("utf-8")


def script_stored_video(state, form):
    """The stored upload named by "fn" (a plain name, in any upload folder), or 404."""
    name = plain_name(form.get("fn", ""))
    if name is not None and not name.startswith("."):
        for folder in sorted(set(UPLOAD_DIRS.values())):
            stored = os.path.join(state.files_dir, folder, name)
            if os.path.isfile(stored):
                with open(stored, "rb") as f:
                    return 200, f.read()
    return 404, b"no such file"


def script_upload_photo(state, form, files):
    upload = next((f for f in files if f["name"] == "ufile"), None)
    idx = digits(form.get("id", ""))
    if upload is None or idx <= 0 or not upload["data"]:
        return 200, b"fail,nofile"
    name = "photo_%d.jpg" % idx
    # Python's standard library cannot scale a JPEG: the thumbnail is the same picture.
    store_file(state, "profiles", name, upload["data"])
    store_file(state, "profiles/thumbs", name, upload["data"])
    state.users.bump_photo(idx)
    return 200, ("Done=" + name).encode()


# ---------------------------------------------------------------------------------------------
# Account, device, credit and server scripts. Each records its fields (see /_dev/requests) and
# answers from per-user state; a test's script (/_dev/script) takes precedence over all of them.

DEFAULT_CREDIT = 5.0
WELCOME_PAGE = (b"<!DOCTYPE html><html><head><title>Welcome to Zuna</title></head>"
                b"<body><h1>Welcome to Zuna</h1><p>Scan a friend's code to add them.</p></body></html>")
ANNOUNCEMENT_PICTURE = "welcome.jpg"
# A tiny JPEG-looking picture for the announcement's attachment.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "welcome.jpg"), "rb") as _f:
    ANNOUNCEMENT_BYTES = _f.read()
# The file name the client gives the announcement's picture (sender 4, id 1): the message it makes
# of the announcement names it, and the receiver fetches it again from "mms".
ANNOUNCEMENT_FILE = "img_4_1.jpg"


def account_of(state, form):
    """The user row for the form's id and password, or None."""
    result = state.users.login(form.get("id", ""), form.get("password", ""))
    return result if isinstance(result, dict) else None


def script_update_profile(state, form):
    if "nickname" not in form:
        return b"fail,noform"
    email = form.get("email", "")
    if email and "@" not in email:
        return b"fail,emailinvalid"
    state.users.update_profile(form.get("id", ""), form.get("nickname", ""), email, form.get("mood", ""))
    return b"Done,updated"


def script_update_token(state, form):
    idx = digits(form.get("id", ""))
    if idx <= 0 or not form.get("token"):
        return b"fail"
    with state.cond:
        state.tokens[idx] = form["token"]
        waiting = state.pushes_without_token.pop(idx, [])
        if waiting:
            state.pushes.setdefault(form["token"], []).extend(waiting)
    return b"Done"


def script_select_class(state, form):
    with state.cond:
        state.classes[digits(form.get("idx", ""))] = form.get("class", "")
    return b"Done"


def script_check_version(state):
    # The third part is a 13-character label followed by the force flag.
    return ("version=%s;notes;forceupgrade=%d" % (state.app_version, state.force_upgrade)).encode()


def script_announcement(state, form, base_url):
    idx = digits(form.get("idx", ""))
    if idx <= 0:
        return b"fail"
    picture = "%s/onair/profiles/ads/%s" % (base_url, ANNOUNCEMENT_PICTURE)
    text = "Welcome to Zuna (%s)" % (form.get("lang", "") or "en")
    # The last field names the attachment server of the picture's second fetch: this one, as the
    # hexadecimal form of 127.0.0.1.
    return ("Done/%d/%d/0/%d/%s/%s/%s" % (
        1, 4, 2, urllib.parse.quote(picture, safe=""), urllib.parse.quote(text, safe=""),
        "7f000001")).encode()


def script_credit(state, form):
    user = account_of(state, form)
    if user is None:
        return b"fail,password"
    return ("Done=%s" % onair_paid.money5(state.paid.credit_of(user["idx"]))).encode()


def script_free_credit(state, form):
    user = account_of(state, form)
    if user is None:
        return b"fail,password"
    state.paid.add_credit(user["idx"], onair_paid.D("1.00"))
    return b"Done"


def script_sip_account(state, form):
    user = account_of(state, form)
    if user is None:
        return b"<ss></ss>"
    sip_pw = sip_account_password(user["salt"])
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ss><s id="1" u="%s" p="%s" ip="%s"/></ss>' % (
        xml_attr(str(user["idx"])), sip_pw, xml_attr(state.users.sip_udp_server))).encode()


def offline_escape(text):
    """The list's escaping of a message text: percent-escaped UTF-8, "+" for blank, "*" for "%"."""
    return urllib.parse.quote_plus(text, safe="").replace("%", "*")


# The kinds of a message with an attachment part, and where the sender put the file's name.
OFFLINE_FILE_PART = {1: 2, 4: 2, 8: 2, 2: 3, 16: 3}


def offline_record(rid, sender, sent, body, now):
    """One record of the offline list. A plain text: 0<Z>sender<Z>sent<Z>text<Z>now<Z>id. A text
    with an attachment ("text<Z>kind<Z>file<Z>file<Z>server<Z>/`row" as the sender wrote it):
    0<Z>sender<Z>sent<Z>text/`row<Z>kind<Z>file<Z>server<Z>id, so that the client fetches the
    file as it does for a delivered message."""
    parts = body.split("<Z>")
    kind = int(parts[1]) if len(parts) >= 6 and parts[1].isdigit() else 0
    if kind in OFFLINE_FILE_PART:
        return "<Z>".join(["0", "%x" % sender, "%x" % sent, offline_escape(parts[0] + parts[5]), str(kind),
                           offline_escape(parts[OFFLINE_FILE_PART[kind]]), parts[4], str(rid)])
    return "<Z>".join(["0", "%x" % sender, "%x" % sent, offline_escape(body), "%x" % now, str(rid)])


def script_offline_messages(state, form):
    """MSG=<records joined by <U>>, newest first (the client walks the list from its end, so it
    stores them oldest first); NONE when the user has nothing waiting."""
    user = account_of(state, form)
    if user is None:
        return b"fail,password"
    now = int(time.time())
    with state.users.lock:
        rows = state.users.db.execute(
            "SELECT id, sender, sent, body FROM offline WHERE owner = ? ORDER BY id DESC", (user["idx"],)).fetchall()
    if not rows:
        return b"NONE"
    records = [offline_record(rid, sender, sent, body, now) for rid, sender, sent, body in rows]
    return ("MSG=" + "<U>".join(records)).encode("utf-8")


def script_offline_delete(state, form):
    """Deletes the listed records of the caller only."""
    user = account_of(state, form)
    if user is None:
        return b"fail,password"
    ids = [int(p) for p in form.get("msgList", "").split(",") if p.strip().isdigit()][:MAX_LIST]
    with state.users.lock:
        for rid in ids:
            state.users.db.execute("DELETE FROM offline WHERE id = ? AND owner = ?", (rid, user["idx"]))
        state.users.db.commit()
    return b"Done"


MAX_PUSHES_WITHOUT_TOKEN = 20  # kept for one user until his device's token comes


def script_push(state, form):
    """Queues the push payload for the target's token (none: nothing queued). A call push (700)
    carries the caller's nickname; a 200 carries no message text, only a conference invitation's
    control text as element 3."""
    target = digits(form.get("idx", ""))
    sender = digits(form.get("sender", ""))
    cmd = digits(form.get("cmd", ""))
    if target <= 0 or sender <= 0 or cmd not in (200, 700):
        return b"fail"
    acme = [sender, cmd, int(time.time())]
    name = ""
    if cmd == 700:
        row = state.users.user(sender)
        name = (row or {}).get("nickname", "") or str(sender)
    elif form.get("msg", "").startswith(":-) Call u? :-)"):
        acme.append(form["msg"])
    payload = {"aps": {"alert": {"loc-key": "IncomingCallFrom" if cmd == 700 else "NewMessage",
                                 "loc-args": [name]}}, "acme1": acme}
    with state.cond:
        token = state.tokens.get(target)
        if token:
            state.pushes.setdefault(token, []).append(payload)
        else:
            waiting = state.pushes_without_token.setdefault(target, [])
            if len(waiting) < MAX_PUSHES_WITHOUT_TOKEN:
                waiting.append(payload)
    return b"Done"


def script_user_info_by_idx(state, query):
    idx = digits(query.get("idx", ""))
    row = state.users.user(idx) if idx > 0 else None
    if row is None:
        return json.dumps({"id": ""}).encode()
    return json.dumps({"id": row.get("id", "")}).encode()


MAX_LIST = 5000  # index lists longer than this are cut


def hex_indexes(text):
    """The user indexes of a list of hexadecimal numbers split by blanks."""
    out = []
    for piece in (text or "").split()[:MAX_LIST]:
        try:
            out.append(int(piece, 16))
        except ValueError:
            out.append(0)
    return out


def script_group_list(state, form):
    owner = digits(form.get("id", ""))
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<gs>"]
    for gid, name in state.users.groups_of(owner):
        out.append("<g><idx>%d</idx><nn>%s</nn></g>" % (gid, xml_attr(name)))
    out.append("</gs>")
    return "\n".join(out).encode("utf-8")


def script_query_group(state, form):
    group = state.users.group(digits(form.get("id", "")))
    if group is None:
        return b"fail"
    name, members = group
    return ("Done=%s %s" % (name, ",".join(str(m) for m in members))).encode("utf-8")


def script_moods(state, form):
    lines = []
    for idx in hex_indexes(form.get("idx", "")):
        user = state.users.user(idx)
        lines.append(urllib.parse.quote(user["mood"], safe="") if user else "")
    return ("Done=" + "\n".join(lines)).encode("utf-8")


# The service's own accounts, which every client lists (support and news) and which no one logs
# in to here: the names the service gives them.
SERVICE_ACCOUNT_NAMES = {2: "Support", 4: "Hot News"}


def script_nicknames(state, form):
    lines = []
    for idx in hex_indexes(form.get("idx", "")):
        user = state.users.user(idx)
        nickname = user["nickname"] if user else SERVICE_ACCOUNT_NAMES.get(idx, "")
        lines.append(urllib.parse.quote_plus(nickname))
    return ("Done=" + "\n".join(lines)).encode("utf-8")


def script_photo_versions(state, form):
    tokens = []
    for idx in hex_indexes(form.get("idx", "")):
        user = state.users.user(idx)
        if user is None and idx > GROUP_BASE:
            tokens.append("0")
        else:
            tokens.append("%x" % (user["photo_version"] if user else 0))
    return ("Done=" + "+".join(tokens)).encode("utf-8")


def user_list_xml(rows):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<fs>"]
    for row in rows:
        idx, account, nickname = row[0], row[1], row[2]
        joint = row[3] if len(row) > 3 else 0
        out.append('<f idx="%d" id="%s" nn="%s" jf="%d"/>' % (
            idx, xml_attr(account), xml_attr(urllib.parse.quote(nickname, safe="")), joint))
    out.append("</fs>")
    return "\n".join(out).encode("utf-8")


def script_facebook_search(state, form):
    if account_of(state, form) is None:
        return user_list_xml([])
    return user_list_xml(state.users.by_facebook(form.get("fblist", "").split()))


def script_user_info(state, form):
    # The asker proves who he is; the answer is the looked-up user's account name and nickname.
    if account_of(state, form) is None:
        return b"fail,password"
    user = state.users.user(digits(form.get("idx", "")))
    if user is None:
        return b"fail,nouser"
    return ("Done=%s<Z>%s" % (user["id"], user["nickname"])).encode("utf-8")


PLACE_REPLIES = {
    "getfreeswitchservice.php": b"Done=127.0.0.1:5060",
    "getrtcservice.php": b"Done=ww",
}


# ---------------------------------------------------------------------------------------------
# HTTP plumbing.

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OnAirDev/1"
    # A reply goes out as two writes (head, then body). With Nagle's algorithm on, the body of a
    # reply on a kept-alive connection waits for the client's delayed ACK of the head (~40 ms).
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("onair: " + (fmt % args) + "\n")

    @property
    def state(self):
        return self.server.state

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY or length < 0:
            self.reply(413, b"too large")
            self.close_connection = True
            return
        body = self.rfile.read(length) if length else b""

        if path.startswith("/_dev/"):
            if self.server.is_tls:
                return self.reply(404, b"not here")
            if path == "/_dev/pushes":
                # The queued pushes of one device token, taken; loopback clients only.
                if not self.client_address[0].startswith("127.") and self.client_address[0] != "::1":
                    return self.reply(403, b"loopback only")
                token = dict(urllib.parse.parse_qsl(url.query)).get("token", "")
                with self.state.cond:
                    out = self.state.pushes.pop(token, []) if token else []
                return self.reply(200, json.dumps(out).encode(), "application/json")
            if path in ("/_dev/sms", "/_dev/clock"):
                # The SMS codes go to loopback clients only.
                if not self.client_address[0].startswith("127.") and self.client_address[0] != "::1":
                    return self.reply(403, b"loopback only")
                try:
                    data = json.loads(body.decode("utf-8")) if body else {}
                except ValueError:
                    return self.reply(400, b"bad json")
                query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
                status, out = onair_account.control(self.state.account, method, path, query, data)
                return self.reply(status, out, "text/plain; charset=UTF-8")
            if path.startswith("/_dev/gateway/"):
                # The SIP server's questions about calls to the phone network: loopback only.
                if not self.client_address[0].startswith("127.") and self.client_address[0] != "::1":
                    return self.reply(403, b"loopback only")
                fields = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
                fields.update(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
                with self.state.cond:
                    classes = dict(self.state.classes)
                status, out = onair_paid.gateway(self.state.paid, classes, path, fields)
                return self.reply(status, out.encode(), "text/plain; charset=UTF-8")
            return self.control(method, path, body)

        ctype = self.headers.get("Content-Type", "")
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        form, files = [], []
        if ctype.startswith("application/x-www-form-urlencoded"):
            form = urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        elif ctype.startswith("multipart/form-data"):
            form, files = parse_multipart(ctype, body)
        self.state.record({
            "method": method,
            "scheme": "https" if self.server.is_tls else "http",
            "path": path,
            "query": [list(p) for p in query],
            "form": [list(p) for p in form],
            "files": [{"name": f["name"], "filename": f["filename"],
                       "content_type": f["content_type"], "size": len(f["data"]),
                       "sha256": hashlib.sha256(f["data"]).hexdigest()} for f in files],
            "content_type": ctype,
            "body_size": len(body),
        })
        self.query_pairs = query
        self.raw_body = body
        try:
            self.answer(method, path, dict(query + form), files)
        finally:
            self.state.completed(path)

    def answer(self, method, path, form, files):
        script = self.state.take_script(path)
        if script is not None:
            if script["after"]:
                self.state.wait_completed(script["after"])
            if script["drop"]:
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if script["truncate"]:
                # Promise more than is sent, then hang up: a reply cut in transit.
                self.send_response(script["status"])
                self.send_header("Content-Type", script["content_type"])
                self.send_header("Content-Length", str(len(script["body"]) + 100))
                self.end_headers()
                self.wfile.write(script["body"])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            return self.reply(script["status"], script["body"], script["content_type"],
                              script["headers"])

        if method == "GET" and path == "/currency" and not self.server.is_tls:
            status, body = self.state.currency.answer(self.query_pairs)
            return self.reply(status, body, "application/json")
        home = onair_home.answer(self.state.home, method, path, form)
        if home is not None:
            return self.reply(*home)
        if method == "GET" and path == "/onair/welcome.html":
            # A titled page for the QR scanner's web links.
            return self.reply(200, WELCOME_PAGE, "text/html; charset=UTF-8")
        if method == "GET":
            web = onair_web.answer(path)
            if web is not None:
                return self.reply(*web)
        name = path[len("/onair/"):] if path.startswith("/onair/") else None
        if method == "GET" and name == "vid.php":
            # A stored upload by name, as the file viewer's remote video plays it (404 else).
            status, body = script_stored_video(self.state, form)
            return self.reply(status, body, "video/mp4" if status == 200 else "text/plain")
        if method == "GET" and self.server.is_tls:
            graph = onair_graph.answer(self.state.graph, path, form)
            if graph is not None:
                return self.reply(graph[0], graph[1], graph[2])
        if method == "POST" and name == "login_zuna_json.php":
            status, obj = script_login(self.state, form)
            return self.reply(status, json.dumps(obj).encode(), "application/json")
        if method == "POST" and name == "igetbuddylist.php":
            return self.reply(200, script_buddy_list(self.state, form), "text/xml; charset=UTF-8")
        if method == "POST" and name in ("addbuddy_zuna.php", "removebuddy_zuna.php"):
            return self.reply(200, script_buddy_change(self.state, form,
                                                       name == "addbuddy_zuna.php"))
        if method == "POST" and name == "apns.php":
            # No push service here: the payload waits for the device's poller (/_dev/pushes).
            return self.reply(200, script_push(self.state, form))
        if method == "GET" and name == "getuserinfobyidx.php":
            return self.reply(200, script_user_info_by_idx(self.state, form), "application/json")
        if method == "POST" and name == "updateprofile_zuna_ios.php":
            return self.reply(200, script_update_profile(self.state, form))
        if method == "POST" and name == "updatetoken_new.php":
            return self.reply(200, script_update_token(self.state, form))
        if method == "POST" and name == "selectclass.php":
            # It carries the password: over TLS only, and for the account's own password.
            if not self.server.is_tls:
                return self.reply(403, b"https only")
            if account_of(self.state, form) is None:
                return self.reply(200, b"fail,password")
            return self.reply(200, script_select_class(self.state, form))
        if method == "POST" and name == "queryrate.php":
            return self.reply(200, onair_paid.script_query_rate(form))
        if method == "POST" and path in ("/verifyReceipt", "/sandbox/verifyReceipt"):
            return self.reply(200, onair_paid.script_verify_receipt(
                self.state.paid, self.raw_body, path.startswith("/sandbox/")), "application/json")
        if method == "POST" and path == "/store/pay":
            status, out = onair_paid.store_pay(self.state.paid, form)
            return self.reply(status, json.dumps(out).encode(), "application/json")
        if method == "POST" and name in ("iapPurchase_New.php", ".paypal/paybycard.php", ".paypal/paybypaypal.php"):
            # Each carries the password: over TLS only.
            if not self.server.is_tls:
                return self.reply(403, b"https only")
            user = account_of(self.state, form)
            if name == "iapPurchase_New.php":
                return self.reply(200, onair_paid.script_iap_purchase(self.state.paid, user, form))
            if name == ".paypal/paybycard.php":
                return self.reply(200, onair_paid.script_resend_card(self.state.paid, user, form))
            return self.reply(200, b"Fail,paypal")
        if method == "POST" and name == "checkversion_zuna3s.php":
            return self.reply(200, script_check_version(self.state))
        if method == "POST" and name == "aspm.php":
            base = "%s://%s" % ("https" if self.server.is_tls else "http",
                                self.headers.get("Host", "127.0.0.1"))
            return self.reply(200, script_announcement(self.state, form, base))
        if method == "POST" and name == "getsipcredit.php":
            return self.reply(200, script_credit(self.state, form))
        if method == "POST" and name == "getfreetrialcredit.php":
            return self.reply(200, script_free_credit(self.state, form))
        if method == "POST" and name == "getsipaccount_ios.php":
            return self.reply(200, script_sip_account(self.state, form), "text/xml; charset=UTF-8")
        if method == "POST" and name == "olm_new.php":
            return self.reply(200, script_offline_messages(self.state, form))
        if method == "POST" and name == "olm_del.php":
            return self.reply(200, script_offline_delete(self.state, form))
        if method == "POST" and name in onair_location.SCRIPTS:
            return self.reply(200, onair_location.SCRIPTS[name](self.state.location, form).encode())
        if method == "POST" and name in onair_location.TLS_SCRIPTS:
            if not self.server.is_tls:
                return self.reply(403, b"fail,https")
            return self.reply(200, onair_location.TLS_SCRIPTS[name](self.state.location, form).encode())
        if method == "POST" and name == "feedback.php":
            # The form carries the password: only over TLS.
            if not self.server.is_tls:
                return self.reply(403, b"fail,https")
            return self.reply(200, onair_feedback.script_feedback(self.state.feedback, form).encode())
        if method == "POST" and name in onair_account.SCRIPTS:
            return self.reply(200, onair_account.SCRIPTS[name](self.state.account, form).encode())
        if method == "POST" and name in onair_groups.SCRIPTS:
            status, out = onair_groups.answer(
                self.state, name, form, files,
                lambda folder, fname, data: store_file(self.state, folder, fname, data))
            ctype = "application/json" if name == "query_group_v2.php" else "text/html; charset=UTF-8"
            return self.reply(status, out, ctype)
        if method == "POST" and name == "get_group_list_zuna.php":
            return self.reply(200, script_group_list(self.state, form), "text/xml; charset=UTF-8")
        if method == "POST" and name == "query_group.php":
            return self.reply(200, script_query_group(self.state, form))
        if method == "POST" and name == "getusermood_ios.php":
            return self.reply(200, script_moods(self.state, form))
        if method == "POST" and name == "getusernickname_ios.php":
            return self.reply(200, script_nicknames(self.state, form))
        if method == "POST" and name in onair_contacts.FRIEND_SCRIPTS:
            return self.reply(200, onair_contacts.FRIEND_SCRIPTS[name](self.state, form), "text/xml; charset=UTF-8")
        if method == "POST" and name == "queryphotoAll.php":
            return self.reply(200, script_photo_versions(self.state, form))
        if method == "POST" and name in ("getuserinfo.php", "getuserinfo_group.php", "isearchfb.php"):
            # These carry the password: only over TLS.
            if not self.server.is_tls:
                return self.reply(403, b"fail,https")
            if name == "isearchfb.php":
                return self.reply(200, script_facebook_search(self.state, form), "text/xml; charset=UTF-8")
            return self.reply(200, script_user_info(self.state, form))
        if method == "POST" and name == "isearch_zuna.php":
            return self.reply(200, onair_contacts.script_search_users(self.state.users, form),
                              "text/xml; charset=UTF-8")
        if method == "POST" and name == "iqueryusers_zuna.php":
            # The address-book numbers: only over TLS.
            if not self.server.is_tls:
                return self.reply(403, b"fail,https")
            return self.reply(200, onair_contacts.script_query_users(self.state.phones, form),
                              "text/xml; charset=UTF-8")
        if method == "POST" and name in onair_conference.SCRIPTS:
            status, out = onair_conference.answer(self.state.conference, self.state.users, name, form,
                                                  self.server.is_tls)
            return self.reply(status, out, "text/plain; charset=UTF-8")
        if method == "POST" and name == "getconferenceservice.php":
            # Rooms are reached through the SIP server: its dotted IPv4 address, with its port when
            # that is not the standard one (the program's setting keeps it for its own calls).
            host, _, port = self.state.users.sip_udp_server.partition(":")
            return self.reply(200, ("Done=%s" % (host if port in ("", "5060") else "%s:%s" % (host, port))).encode())
        if method == "POST" and name == "getfreeswitchservice.php" and ":" in self.state.users.sip_udp_server:
            # Paid calls go to the SIP server's UDP side, where its gateway route is.
            return self.reply(200, ("Done=%s" % self.state.users.sip_udp_server).encode())
        if method == "POST" and name == "getrwtservice.php":
            # The walkie-talkie server where it runs (--rwt-server, or /_dev/rwt-server).
            with self.state.cond:
                where = self.state.rwt_server
            return self.reply(200, ("Done=%s" % where).encode())
        if method == "POST" and name in PLACE_REPLIES:
            return self.reply(200, PLACE_REPLIES[name])
        if method == "POST" and name in UPLOAD_DIRS:
            status, body = script_upload(self.state, name, form, files)
            return self.reply(status, body)
        if method == "POST" and name == "uploadphoto_zuna.php":
            status, body = script_upload_photo(self.state, form, files)
            return self.reply(status, body)
        timeline = onair_timeline.answer(self.state.timeline, method, name, form, files, self.server.is_tls)
        if timeline is not None:
            return self.reply(*timeline)
        m = DOWNLOAD_RE.match(path)
        if method == "GET" and m and plain_name(m.group(2)) == m.group(2):
            full = os.path.join(self.state.files_dir, m.group(1), m.group(2))
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    return self.reply(200, f.read(), "application/octet-stream")
        return self.reply(404, b"<html><body>Not Found</body></html>", "text/html")

    def control(self, method, path, body):
        state = self.state
        try:
            data = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return self.reply(400, b"bad json")
        if path == "/_dev/requests" and method == "GET":
            with state.cond:
                out = json.dumps(state.records).encode()
            return self.reply(200, out, "application/json")
        if path == "/_dev/timeline" and method == "GET":
            return self.reply(200, json.dumps(state.timeline.listed()).encode(), "application/json")
        if path == "/_dev/feedback" and method == "GET":
            return self.reply(200, json.dumps(state.feedback.listed()).encode(), "application/json")
        if path == "/_dev/reset" and method == "POST":
            with state.cond:
                state.records.clear()
                state.scripts.clear()
                state.completed_paths.clear()
            return self.reply(200, b"ok")
        if path == "/_dev/uploads" and method == "GET":
            with state.cond:
                out = json.dumps(state.uploads).encode()
            return self.reply(200, out, "application/json")
        if path == "/_dev/rwt-server" and method == "POST":
            # {"server": "host:port"}: where getrwtservice.php sends the programs from now on.
            where = data.get("server", "") if isinstance(data, dict) else ""
            if not isinstance(where, str) or not re.fullmatch(r"[A-Za-z0-9.\-]+:\d{1,5}", where):
                return self.reply(400, b"server wants host:port")
            with state.cond:
                state.rwt_server = where
            return self.reply(200, b"ok")
        if path == "/_dev/hold" and method == "POST":
            # The next |times| replies of an upload script wait (after storing) until released;
            # with "before": true, a group script's replies wait before its change.
            with state.cond:
                state.holds[data["path"]] = state.holds.get(data["path"], 0) + int(data.get("times", 1))
                if data.get("before"):
                    state.hold_before.add(data["path"])
                else:
                    state.hold_before.discard(data["path"])
            return self.reply(200, b"ok")
        if path == "/_dev/held" and method == "GET":
            with state.cond:
                out = json.dumps([p for p, _ in state.held]).encode()
            return self.reply(200, out, "application/json")
        if path == "/_dev/release" and method == "POST":
            # Lets the oldest held reply of the path go (all of them with "all": true).
            with state.cond:
                if data.get("all"):
                    state.holds.pop(data.get("path", ""), None)
                for entry in list(state.held):
                    if entry[0] == data.get("path"):
                        entry[1].set()
                        state.held.remove(entry)
                        if not data.get("all"):
                            break
            return self.reply(200, b"ok")
        if path == "/_dev/script" and method == "POST":
            for entry in data if isinstance(data, list) else [data]:
                state.add_script(entry)
            return self.reply(200, b"ok")
        if path == "/_dev/users" and method == "POST":
            for u in data if isinstance(data, list) else [data]:
                if "id" in u and "password" in u:
                    state.users.add(int(u["idx"]), u["id"], u["password"], u.get("nickname", ""),
                                    u.get("email", ""), u.get("mood", ""), u.get("sipip", ""),
                                    int(u.get("photo_version", 0)), u.get("fbid", ""))
                else:
                    # Changes of an existing user: mood, nickname, photo_version, fbid.
                    state.users.update_fields(int(u["idx"]), u)
                if u.get("phone"):
                    state.phones.set(int(u["idx"]), str(u["phone"]))
                for b in u.get("buddies", []):
                    state.users.set_buddy(int(u["idx"]), int(b), True)
            return self.reply(200, b"ok")
        if path in ("/_dev/credit", "/_dev/store", "/_dev/gateway", "/_dev/calls"):
            status, out = onair_paid.control(state.paid, path, data)
            return self.reply(status, out, "application/json")
        if path == "/_dev/exchange" and method == "POST":
            status, out = state.currency.control(data)
            return self.reply(status, out)
        if path == "/_dev/facebook" and method == "POST":
            ok = state.graph.set_user(data)
            return self.reply(200 if ok else 400, b"ok" if ok else b"no token")
        if path == "/_dev/groups" and method == "POST":
            for g in data if isinstance(data, list) else [data]:
                state.users.set_group(int(g["gid"]), g.get("name", ""),
                                      [int(m) for m in g.get("members", [])])
            return self.reply(200, b"ok")
        if path == "/_dev/groups/delete" and method == "POST":
            ok = onair_groups.delete_group(state, onair_groups.number(str(data.get("gid", ""))) or 0)
            return self.reply(200 if ok else 404, b"ok" if ok else b"no such group")
        if path == "/_dev/home" and method == "POST":
            try:
                for owner in data if isinstance(data, list) else [data]:
                    state.home.set_owner(owner)
            except (KeyError, TypeError, ValueError):
                return self.reply(400, b"bad home")
            return self.reply(200, b"ok")
        if path == "/_dev/home" and method == "GET":
            owner = digits(dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query)).get("owner", ""))
            return self.reply(200, json.dumps(state.home.listed(owner)).encode(), "application/json")
        if path == "/_dev/file" and method == "POST":
            folder = data.get("folder", "")
            name = plain_name(data.get("name", ""))
            if not DOWNLOAD_RE.match("/onair/%s/%s" % (folder, name or "")) or name is None:
                return self.reply(400, b"bad file")
            store_file(state, folder, name, base64.b64decode(data.get("data_b64", "")))
            return self.reply(200, b"ok")
        return self.reply(404, b"no such control")

    def reply(self, status, body, content_type="text/html; charset=UTF-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gives up a TLS handshake (an untrusted certificate) lands here.
        if self.verbose:
            super().handle_error(request, client_address)

    def __init__(self, addr, state, is_tls, verbose):
        super().__init__(addr, Handler)
        self.state = state
        self.is_tls = is_tls
        self.verbose = verbose


# ---------------------------------------------------------------------------------------------
# The test CA.

def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_ca(directory, name):
    key, cert = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pem")
    if not os.path.exists(cert):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", cert, "-days", "7", "-subj", "/CN=Zuna dev test CA " + name,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        os.chmod(key, 0o600)
    return key, cert


def make_server_cert(directory, ca_key, ca_cert, san):
    tag = hashlib.sha256(san.encode()).hexdigest()[:8]
    key = os.path.join(directory, "server-%s.key" % tag)
    cert = os.path.join(directory, "server-%s.pem" % tag)
    if not os.path.exists(cert):
        csr = os.path.join(directory, "server-%s.csr" % tag)
        ext = os.path.join(directory, "server-%s.ext" % tag)
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", csr, "-subj", "/CN=onair dev server")
        os.chmod(key, 0o600)
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n" % san)
        openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                "-out", cert, "-days", "7", "-extfile", ext)
    return key, cert


# ---------------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--http-port", type=int, default=0)
    ap.add_argument("--https-port", type=int, default=0)
    ap.add_argument("--tls-dir", help="where the test CA and server certificate live (made on start)")
    ap.add_argument("--tls-san", default="DNS:localhost,IP:127.0.0.1,IP:::1",
                    help="subjectAltName of the server certificate")
    ap.add_argument("--db", default=":memory:", help="SQLite file of the shared user table")
    ap.add_argument("--files", help="folder of stored uploads and photos (default: a temporary one)")
    ap.add_argument("--script", help="JSON file with a list of scripted replies")
    ap.add_argument("--user", action="append", default=[],
                    help="idx:account:password[:nickname[:phone]] to add at start")
    ap.add_argument("--facebook-user", action="append", default=[],
                    help="token:id:name:email: a user of the Facebook Graph stand-in")
    ap.add_argument("--location-offsets", help="<lat>,<lon>: the offsets of the position script")
    ap.add_argument("--sip-server", default="",
                    help="HOST:PORT of the SIP server that users added without one are given")
    ap.add_argument("--sip-udp-server", default="127.0.0.1",
                    help="HOST[:PORT] of the web-call SIP account (getsipaccount_ios.php)")
    ap.add_argument("--sip-realm", default=SIP_REALM, help="digest realm of the SIP server")
    ap.add_argument("--conference-control", default="",
                    help="host:port of the conference server's control port")
    ap.add_argument("--conference-config", default="",
                    help="configuration file holding conference.password and conference.cipher.key")
    ap.add_argument("--rwt-server", default="127.0.0.1:9335",
                    help="host:port of the walkie-talkie server that getrwtservice.php names")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--watch-stdin", action="store_true",
                    help="exit when standard input closes (a test harness as parent)")
    args = ap.parse_args()

    files_dir = args.files
    if not files_dir:
        import tempfile
        files_dir = tempfile.mkdtemp(prefix="onair-files-")
    state = State(Users(args.db, args.sip_realm, args.sip_server), files_dir)
    state.users.sip_udp_server = args.sip_udp_server
    state.rwt_server = args.rwt_server
    state.conference = onair_conference.ConferenceState(args.conference_control, args.conference_config)
    store_file(state, "profiles/ads", ANNOUNCEMENT_PICTURE, ANNOUNCEMENT_BYTES)
    store_file(state, "mms", ANNOUNCEMENT_FILE, ANNOUNCEMENT_BYTES)
    if args.location_offsets:
        lat, lon = args.location_offsets.split(",")
        state.location.lat_offset, state.location.lon_offset = int(lat), int(lon)
    for entry in args.user:
        parts = entry.split(":")
        state.users.add(int(parts[0]), parts[1], parts[2], parts[3] if len(parts) > 3 else "")
        if len(parts) > 4 and parts[4]:
            state.phones.set(int(parts[0]), parts[4])
    for entry in args.facebook_user:
        token, fbid, name, email = (entry.split(":", 3) + ["", "", ""])[:4]
        if not token or not fbid.isdigit():
            ap.error("--facebook-user wants token:id:name:email")
        state.graph.set_user({"token": token, "me": {"id": fbid, "name": name, "email": email}})
    if args.script:
        with open(args.script, "rb") as f:
            for entry in json.load(f):
                state.add_script(entry)

    servers = [Server((args.host, args.http_port), state, False, args.verbose)]
    ca_path = "-"
    https_port = 0
    if args.tls_dir:
        os.makedirs(args.tls_dir, mode=0o700, exist_ok=True)
        # Several servers may share one folder: one of them makes the files, the others wait.
        with open(os.path.join(args.tls_dir, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            ca_cert = os.path.join(args.tls_dir, "ca.pem")
            if os.path.exists(ca_cert) and time.time() - os.path.getmtime(ca_cert) > 86400:
                for name in os.listdir(args.tls_dir):
                    if name != ".lock":
                        os.remove(os.path.join(args.tls_dir, name))
            ca_key, ca_path = make_ca(args.tls_dir, "ca")
            make_ca(args.tls_dir, "other-ca")  # a CA nobody trusts, for negative tests
            key, cert = make_server_cert(args.tls_dir, ca_key, ca_path, args.tls_san)
            # Stable names of the current certificate for the other dev servers (the SIP server).
            for link, target in (("server.pem", cert), ("server.key", key)):
                tmp_link = os.path.join(args.tls_dir, ".%s.tmp" % link)
                if os.path.lexists(tmp_link):
                    os.remove(tmp_link)
                os.symlink(os.path.basename(target), tmp_link)
                os.replace(tmp_link, os.path.join(args.tls_dir, link))
        tls = Server((args.host, args.https_port), state, True, args.verbose)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert, key)
        # The handshake runs in the request's own thread, so a silent client cannot stall accept().
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(tls)
        https_port = tls.server_address[1]

    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("READY http=%d https=%d ca=%s" % (servers[0].server_address[1], https_port, ca_path),
          flush=True)
    try:
        if args.watch_stdin:
            while sys.stdin.buffer.read(4096):
                pass
        else:
            threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
