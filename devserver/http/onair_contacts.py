"""Phone numbers of the development users and the address-book match script.

Each user may have a phone number (kept in a table of its own beside the shared user table); an
account whose name is a number ("+15550100", "13800001234") has that number unless one is given.
"/onair/iqueryusers_zuna.php" (HTTPS only) takes the field "addr", comma-separated numbers (at
most MAX_NUMBERS are read), and answers the users owning any of them:
  <fs><f idx="…" id="…" nn="<nickname, percent-escaped UTF-8>"/>…</fs>
Two numbers are the same when their digits are equal, or the shorter (7 digits or more) ends the
longer (a national form against an international one).

"/onair/isearch_zuna.php" takes the keyword "k" and answers the users whose account name or
nickname holds it, in any case (at most MAX_FOUND, by number), in the same list form with the
friends in common ("jf", 0 here).
"""

import re
import threading
import urllib.parse

MAX_NUMBERS = 350
MAX_FOUND = 50
MIN_SUFFIX_DIGITS = 7

SCHEMA = """
CREATE TABLE IF NOT EXISTS phones (
  idx INTEGER PRIMARY KEY,
  phone TEXT NOT NULL DEFAULT ''
);
"""


def phone_digits(text):
    return re.sub(r"\D", "", text or "")


def is_number_account(account):
    return bool(re.fullmatch(r"\+?\d{5,}", account or ""))


def same_number(a, b):
    if not a or not b:
        return False
    if a == b:
        return True
    short, long_ = (a, b) if len(a) <= len(b) else (b, a)
    return len(short) >= MIN_SUFFIX_DIGITS and long_.endswith(short)


class Phones:
    """The numbers of the users, beside the shared user table."""

    def __init__(self, users):
        self.users = users
        self.lock = threading.Lock()
        with users.lock:
            users.db.executescript(SCHEMA)
            users.db.commit()

    def set(self, idx, phone):
        with self.users.lock:
            self.users.db.execute("INSERT OR REPLACE INTO phones (idx, phone) VALUES (?, ?)", (idx, phone))
            self.users.db.commit()

    def listing(self):
        """[{idx, id, nickname, phone}] of every user that has a number (its own or its name)."""
        with self.users.lock:
            rows = self.users.db.execute(
                "SELECT u.idx, u.id, u.nickname, COALESCE(p.phone, '') FROM users u"
                " LEFT JOIN phones p ON p.idx = u.idx ORDER BY u.idx").fetchall()
        out = []
        for idx, account, nickname, phone in rows:
            if not phone and is_number_account(account):
                phone = account
            if phone:
                out.append({"idx": idx, "id": account, "nickname": nickname, "phone": phone})
        return out


def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def script_query_users(phones, form):
    asked = [phone_digits(n) for n in (form.get("addr", "") or "").split(",")][:MAX_NUMBERS]
    asked = [n for n in asked if n]
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<fs>"]
    for user in phones.listing():
        mine = phone_digits(user["phone"])
        if any(same_number(mine, n) for n in asked):
            out.append('<f idx="%d" id="%s" nn="%s"/>' % (
                user["idx"], xml_attr(user["id"]), xml_attr(urllib.parse.quote(user["nickname"], safe=""))))
    out.append("</fs>")
    return "\n".join(out).encode("utf-8")


def script_search_users(users, form):
    keyword = (form.get("k", "") or "").casefold()
    found = []
    if keyword:
        with users.lock:
            rows = users.db.execute("SELECT idx, id, nickname FROM users ORDER BY idx").fetchall()
        for idx, account, nickname in rows:
            if keyword in (account or "").casefold() or keyword in (nickname or "").casefold():
                found.append((idx, account, nickname))
                if len(found) >= MAX_FOUND:
                    break
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<fs>"]
    for idx, account, nickname in found:
        out.append('<f idx="%d" id="%s" nn="%s" jf="0"/>' % (
            idx, xml_attr(account), xml_attr(urllib.parse.quote(nickname or "", safe=""))))
    out.append("</fs>")
    return "\n".join(out).encode("utf-8")


# ---------------------------------------------------------------------------------------------
# Instant and possible friends.
#
# "/onair/getfriend.php" (idx in hexadecimal) marks the asker as looking for friends now and
# prepares for him the others who asked within SEEK_WINDOW seconds (by the account scripts' clock,
# POST /_dev/clock); "/onair/velsor.php" (the same field) answers the prepared list (empty before).
# "/onair/possiblefriends_ios.php" (idx decimal, relationship, lat, lon in micro-degrees) answers
# the users who are neither the asker nor his buddies: friends in common first, then the nearest
# when both positions are known (0/0 is no position), then by number; at most MAX_POSSIBLE.

SEEK_WINDOW = 600
MAX_POSSIBLE = 20


def hex_number(text):
    try:
        return int((text or "").strip(), 16)
    except ValueError:
        return 0


def decimal_number(text):
    m = re.match(r"\s*(-?\d+)", text or "")
    return int(m.group(1)) if m else 0


class Seekers:
    """Who asked for instant friends and when, the lists prepared for them, and last positions."""

    def __init__(self, now):
        self.now = now
        self.lock = threading.Lock()
        self.asked = {}      # idx -> time of the last getfriend.php
        self.prepared = {}   # idx -> [idx, ...] prepared at that time
        self.positions = {}  # idx -> (lat, lon) in micro-degrees

    def seek(self, idx):
        with self.lock:
            now = self.now()
            self.asked[idx] = now
            self.prepared[idx] = sorted(o for o, t in self.asked.items()
                                        if o != idx and now - t <= SEEK_WINDOW)

    def found(self, idx):
        with self.lock:
            return list(self.prepared.get(idx, []))

    def place(self, idx, lat, lon):
        with self.lock:
            if lat or lon:
                self.positions[idx] = (lat, lon)
            return self.positions.get(idx)

    def position(self, idx):
        with self.lock:
            return self.positions.get(idx)


def user_rows_xml(rows):
    """rows: (idx, id, nickname, friends in common)."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<fs>"]
    for idx, account, nickname, joint in rows:
        out.append('<f idx="%d" id="%s" nn="%s" jf="%d"/>' % (
            idx, xml_attr(account or ""), xml_attr(urllib.parse.quote(nickname or "", safe="")), joint))
    out.append("</fs>")
    return "\n".join(out).encode("utf-8")


def script_get_friend(seekers, form):
    idx = hex_number(form.get("idx", ""))
    if idx > 0:
        seekers.seek(idx)
    return b"Done=1"


def script_velsor(users, seekers, form):
    idx = hex_number(form.get("idx", ""))
    rows = []
    for other in seekers.found(idx) if idx > 0 else []:
        user = users.user(other)
        if user is not None:
            rows.append((user["idx"], user["id"], user["nickname"], 0))
    return user_rows_xml(rows)


def script_possible(users, seekers, form):
    owner = decimal_number(form.get("idx", ""))
    if owner <= 0:
        return user_rows_xml([])
    here = seekers.place(owner, decimal_number(form.get("lat", "")), decimal_number(form.get("lon", "")))
    rows = users.others(owner, 100000)

    def distance(row):
        there = seekers.position(row[0])
        if here is None or there is None:
            return float("inf")
        return (here[0] - there[0]) ** 2 + (here[1] - there[1]) ** 2

    rows = sorted(rows, key=lambda r: (-r[3], distance(r), r[0]))[:MAX_POSSIBLE]
    return user_rows_xml(rows)


FRIEND_SCRIPTS = {
    "getfriend.php": lambda state, form: script_get_friend(state.seekers, form),
    "velsor.php": lambda state, form: script_velsor(state.users, state.seekers, form),
    "possiblefriends_ios.php": lambda state, form: script_possible(state.users, state.seekers, form),
}
