"""The group scripts of the development HTTP API server, on the shared SQLite file (the tables
"groups" and "group_members" of onair_server.py; members gain a rank, 0 for the leader, and a join
order):

- "create_group.php" (id, name, members): a new group led by "id" (rank 0); the other members
  (rank 1) in the order given, unknown users and indexes below 50 skipped; "Done=<gid>";
- "add_group_member.php" (id, members): adds known users of 50 or more, after the others;
- "remove_group_member.php" (id, members): a departing leader's lead goes to the earliest member
  left; a group left empty is deleted;
- "update_group_creater.php" (gid, id, creater): the leader "id" hands the lead to the member
  "creater";
- "update_group_name.php" (gid, name): 1 to 64 characters;
- "uploadgroupphoto.php" (multipart: id, file ufile): stored as groups/photo_<gid>.jpg and its
  thumbnail groups/thumbs/photo_<gid>.jpg;
- "query_group_v2.php" (id): JSON {"code": 200, "gname", "members": [{"idx", "username",
  "nickname", "rank"}]} in join order; {"code": 404} for an unknown group.

Refusals answer 4xx "fail,<reason>". The scripts carry no credential, as the client sends none.

A deleted group (emptied, or POST /_dev/groups/delete) leaves one row per former member in
"group_notices", which the signalling server turns into "890/0/<gid hex>/0" for each member when
online (at the next login otherwise).
"""
import json
import re

SCRIPTS = ("create_group.php", "add_group_member.php", "remove_group_member.php",
           "update_group_creater.php", "update_group_name.php", "uploadgroupphoto.php",
           "query_group_v2.php")

GROUP_LIMIT = 100000000  # group ids stay below the conversation base
FIRST_REAL_USER = 50  # indexes below are built-in accounts
MAX_MEMBERS = 5000
MAX_NAME = 64

SCHEMA = """
CREATE TABLE IF NOT EXISTS group_notices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner INTEGER NOT NULL,
  gid INTEGER NOT NULL
);
"""


def prepare(users):
    """Adds the rank and join-order columns and the notice table to the shared file."""
    with users.lock:
        users.db.executescript(SCHEMA)
        columns = [r[1] for r in users.db.execute("PRAGMA table_info(group_members)")]
        if "rank" not in columns:
            users.db.execute("ALTER TABLE group_members ADD COLUMN rank INTEGER NOT NULL DEFAULT 1")
        if "joined" not in columns:
            users.db.execute("ALTER TABLE group_members ADD COLUMN joined INTEGER NOT NULL DEFAULT 0")
        users.db.commit()


def number(text):
    """The decimal number of |text|, or None."""
    text = (text or "").strip()
    return int(text) if re.fullmatch(r"[0-9]{1,10}", text) else None


def member_list(text):
    """The indexes of a "," separated list; None when an entry is not a number."""
    out = []
    for piece in (text or "").split(",")[:MAX_MEMBERS]:
        value = number(piece)
        if value is None:
            return None
        if value not in out:
            out.append(value)
    return out


def fail(reason, status=400):
    return status, ("fail," + reason).encode()


class Groups:
    """Group changes under the user table's lock."""

    def __init__(self, users):
        self.users = users

    def known(self, idx):
        return idx >= FIRST_REAL_USER and self.users.db.execute(
            "SELECT 1 FROM users WHERE idx = ?", (idx,)).fetchone() is not None

    def exists(self, gid):
        return self.users.db.execute("SELECT 1 FROM groups WHERE gid = ?", (gid,)).fetchone() is not None

    def members(self, gid):
        """(idx, rank) in join order."""
        return self.users.db.execute(
            "SELECT idx, rank FROM group_members WHERE gid = ? ORDER BY joined, idx", (gid,)).fetchall()

    def append(self, gid, idx, rank):
        last = self.users.db.execute(
            "SELECT COALESCE(MAX(joined), 0) FROM group_members WHERE gid = ?", (gid,)).fetchone()[0]
        self.users.db.execute(
            "INSERT OR IGNORE INTO group_members (gid, idx, rank, joined) VALUES (?, ?, ?, ?)",
            (gid, idx, rank, last + 1))

    def delete(self, gid, notify):
        """Deletes group |gid|; with |notify| its members get a deletion notice."""
        if notify:
            for idx, _ in self.members(gid):
                self.users.db.execute("INSERT INTO group_notices (owner, gid) VALUES (?, ?)", (idx, gid))
        self.users.db.execute("DELETE FROM group_members WHERE gid = ?", (gid,))
        self.users.db.execute("DELETE FROM groups WHERE gid = ?", (gid,))

    def create(self, creator, name, members):
        if not self.known(creator):
            return fail("creator")
        if not name or len(name) > MAX_NAME * 8:
            return fail("name")
        row = self.users.db.execute("SELECT COALESCE(MAX(gid), 0) FROM groups").fetchone()
        gid = row[0] + 1
        if gid >= GROUP_LIMIT:
            return fail("full", 409)
        self.users.db.execute("INSERT INTO groups (gid, name) VALUES (?, ?)", (gid, name))
        self.append(gid, creator, 0)
        for idx in members:
            if idx != creator and self.known(idx):
                self.append(gid, idx, 1)
        self.users.db.commit()
        return 200, ("Done=%d" % gid).encode()

    def add(self, gid, members):
        if not self.exists(gid):
            return fail("nogroup", 404)
        for idx in members:
            if self.known(idx):
                self.append(gid, idx, 1)
        self.users.db.commit()
        return 200, b"Done"

    def remove(self, gid, members):
        if not self.exists(gid):
            return fail("nogroup", 404)
        for idx in members:
            self.users.db.execute("DELETE FROM group_members WHERE gid = ? AND idx = ?", (gid, idx))
        left = self.members(gid)
        if not left:
            self.delete(gid, notify=False)
        elif all(rank != 0 for _, rank in left):
            self.users.db.execute("UPDATE group_members SET rank = 0 WHERE gid = ? AND idx = ?",
                                  (gid, left[0][0]))
        self.users.db.commit()
        return 200, b"Done"

    def hand_over(self, gid, leader, new_leader):
        ranks = dict(self.members(gid))
        if not ranks:
            return fail("nogroup", 404)
        if ranks.get(leader) != 0:
            return fail("notleader", 403)
        if new_leader not in ranks:
            return fail("notmember")
        if new_leader != leader:
            self.users.db.execute("UPDATE group_members SET rank = 1 WHERE gid = ? AND idx = ?", (gid, leader))
            self.users.db.execute("UPDATE group_members SET rank = 0 WHERE gid = ? AND idx = ?",
                                  (gid, new_leader))
        self.users.db.commit()
        return 200, b"Done"

    def rename(self, gid, name):
        if not self.exists(gid):
            return fail("nogroup", 404)
        if not 1 <= len(name) <= MAX_NAME or any(ord(c) < 32 or ord(c) == 127 for c in name):
            return fail("name")
        self.users.db.execute("UPDATE groups SET name = ? WHERE gid = ?", (name, gid))
        self.users.db.commit()
        return 200, b"Done"

    def query(self, gid):
        row = self.users.db.execute("SELECT name FROM groups WHERE gid = ?", (gid,)).fetchone()
        if row is None:
            return {"code": 404}
        out = []
        for idx, rank in self.members(gid):
            user = self.users.db.execute("SELECT id, nickname FROM users WHERE idx = ?", (idx,)).fetchone()
            account, nickname = user if user else ("", "")
            out.append({"idx": idx, "username": account, "nickname": nickname, "rank": rank})
        return {"code": 200, "gname": row[0], "members": out}


def answer(state, name, form, files, store_file):
    """(status, body) of group script |name|; |store_file|(folder, name, data) keeps a file."""
    groups = Groups(state.users)
    path = "/onair/" + name
    # A test may hold the reply before the change (POST /_dev/hold with "before").
    state.hold_if_asked(path, "before")
    with state.users.lock:
        status, body = answer_locked(groups, name, form, files, store_file)
    state.hold_if_asked(path, "after")
    return status, body


def answer_locked(groups, name, form, files, store_file):
    if name == "query_group_v2.php":
        gid = number(form.get("id"))
        return 200, json.dumps(groups.query(gid if gid is not None else -1)).encode()
    if name == "update_group_creater.php":
        gid, leader, new_leader = (number(form.get(k)) for k in ("gid", "id", "creater"))
        if None in (gid, leader, new_leader):
            return fail("fields")
        return groups.hand_over(gid, leader, new_leader)
    if name == "update_group_name.php":
        gid = number(form.get("gid"))
        if gid is None:
            return fail("fields")
        return groups.rename(gid, form.get("name", ""))
    gid = number(form.get("id"))
    if gid is None:
        return fail("fields")
    if name == "uploadgroupphoto.php":
        if not groups.exists(gid):
            return fail("nogroup", 404)
        data = next((f["data"] for f in files if f["name"] == "ufile"), None)
        if not data:
            return fail("nofile")
        store_file("groups", "photo_%d.jpg" % gid, data)
        store_file("groups/thumbs", "photo_%d.jpg" % gid, data)
        return 200, ("Done=photo_%d.jpg" % gid).encode()
    members = member_list(form.get("members", ""))
    if members is None:
        return fail("members")
    if name == "create_group.php":
        return groups.create(gid, form.get("name", ""), members)
    if name == "add_group_member.php":
        return groups.add(gid, members)
    return groups.remove(gid, members)


def delete_group(state, gid):
    """POST /_dev/groups/delete: the group goes; its members get the deletion notice."""
    with state.users.lock:
        groups = Groups(state.users)
        if not groups.exists(gid):
            return False
        groups.delete(gid, notify=True)
        state.users.db.commit()
    return True
