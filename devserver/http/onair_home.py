"""Home-guard device status and smart switch scripts of the development HTTP API server.

Served on both ports (plain HTTP and HTTPS), state in the user table's SQLite file:

  POST /webcall/acphp/iotstatus.php      idx (lower-case hexadecimal user index)
       -> "Devices:<N>;ok;<name>:<second line>:<0|1>;..." (1: warning)
  POST /webcall/acphp/iotclear.php       idx -> "Done" (every warning of that owner cleared)
  GET  /webcall/acphp/trxstatus_json_v2.php?idx=<upper-case hexadecimal>
       -> {"iotnum": <switches>|null, "trx0".."trx4", "trx0_s".., "timer0_start".., "timer0_end"..}
  POST /webcall/acphp/trx_single.php     idx, id, number, sn, address, status, timer_start, timer_end
       -> "Done" after storing; 403 "fail,id" when id is not the owner's account name, 400
          "fail,..." for a slot, address, state or timer it does not hold or cannot read.
  POST /_dev/home  {"owner", "devices": [{"name", "line", "warning"}],
                    "switches": [{"slot", "parts", "state", "timer_start", "timer_end"}]}
       replaces what the owner has (a key left out keeps its part).
  GET  /_dev/home?owner=<idx> -> {"devices": [...], "switches": [...]}

An owner without a box answers iotnum null. Access is by user index alone, as the client's
requests carry nothing else: anyone who knows an index can read its devices and, knowing the
account name, switch its switches. That is a limit of the scripts' form, kept on the server side.
"""

import json
import re

SLOTS = 5
TIMER_RE = re.compile(r"^([01][0-9]|2[0-3]):[0-5][0-9]$")

SCHEMA = """
CREATE TABLE IF NOT EXISTS home_devices (owner INTEGER NOT NULL, pos INTEGER NOT NULL,
  name TEXT NOT NULL, line TEXT NOT NULL, warning INTEGER NOT NULL, PRIMARY KEY (owner, pos));
CREATE TABLE IF NOT EXISTS home_switches (owner INTEGER NOT NULL, slot INTEGER NOT NULL,
  parts TEXT NOT NULL, state TEXT NOT NULL, timer_start TEXT, timer_end TEXT,
  PRIMARY KEY (owner, slot));
"""


class HomeState:
    def __init__(self, users):
        self.users = users
        with users.lock:
            users.db.executescript(SCHEMA)
            users.db.commit()

    def set_owner(self, data):
        owner = int(data["owner"])
        with self.users.lock:
            db = self.users.db
            if "devices" in data:
                db.execute("DELETE FROM home_devices WHERE owner = ?", (owner,))
                for pos, d in enumerate(data["devices"]):
                    if any(c in str(d.get(k, "")) for k in ("name", "line") for c in ":;"):
                        raise ValueError("separator in a device text")
                    db.execute("INSERT INTO home_devices VALUES (?, ?, ?, ?, ?)",
                               (owner, pos, str(d.get("name", "")), str(d.get("line", "")),
                                1 if d.get("warning") else 0))
            if "switches" in data:
                db.execute("DELETE FROM home_switches WHERE owner = ?", (owner,))
                for s in data["switches"]:
                    slot = int(s["slot"])
                    if not 0 <= slot < SLOTS or len(str(s["parts"]).split("_")) != 5:
                        raise ValueError("slot")
                    db.execute("INSERT INTO home_switches VALUES (?, ?, ?, ?, ?, ?)",
                               (owner, slot, str(s["parts"]), str(s.get("state", "0")),
                                s.get("timer_start"), s.get("timer_end")))
            db.commit()

    def listed(self, owner):
        with self.users.lock:
            devices = self.users.db.execute(
                "SELECT name, line, warning FROM home_devices WHERE owner = ? ORDER BY pos",
                (owner,)).fetchall()
            switches = self.users.db.execute(
                "SELECT slot, parts, state, timer_start, timer_end FROM home_switches"
                " WHERE owner = ? ORDER BY slot", (owner,)).fetchall()
        return {"devices": [{"name": n, "line": l, "warning": bool(w)} for n, l, w in devices],
                "switches": [{"slot": s, "parts": p, "state": st, "timer_start": ts, "timer_end": te}
                             for s, p, st, ts, te in switches]}


def hex_index(text):
    try:
        v = int(text or "", 16)
    except ValueError:
        return 0
    return v if 0 < v < 2 ** 31 else 0


def script_status(state, form):
    owner = hex_index(form.get("idx"))
    devices = state.listed(owner)["devices"] if owner else []
    segments = ["Devices:%d" % len(devices), "ok"]
    for d in devices:
        segments.append("%s:%s:%d" % (d["name"], d["line"], 1 if d["warning"] else 0))
    return ";".join(segments)


def script_clear(state, form):
    owner = hex_index(form.get("idx"))
    with state.users.lock:
        state.users.db.execute("UPDATE home_devices SET warning = 0 WHERE owner = ?", (owner,))
        state.users.db.commit()
    return "Done"


def script_switch_status(state, form):
    owner = hex_index(form.get("idx"))
    switches = state.listed(owner)["switches"] if owner else []
    # The rows a client shows: up to the highest slot held (empty slots below it as placeholders).
    out = {"iotnum": max(s["slot"] for s in switches) + 1 if switches else None}
    by_slot = {s["slot"]: s for s in switches}
    for n in range(SLOTS):
        s = by_slot.get(n)
        out["trx%d" % n] = s["parts"] if s else None
        out["trx%d_s" % n] = s["state"] if s else "0"
        out["timer%d_start" % n] = (s["timer_start"] or None) if s else None
        out["timer%d_end" % n] = (s["timer_end"] or None) if s else None
    return json.dumps(out)


def script_switch(state, form):
    """(status, reply) of one switch request."""
    owner = hex_index(form.get("idx"))
    row = state.users.user(owner) if owner else None
    if row is None or form.get("id") != row.get("id"):
        return 403, "fail,id"
    sn = form.get("sn", "")
    if not (len(sn) == 1 and sn.isdigit() and int(sn) < SLOTS):
        return 400, "fail,sn"
    status = form.get("status", "")
    if status not in ("0", "1"):
        return 400, "fail,status"
    start, end = form.get("timer_start", ""), form.get("timer_end", "")
    for t in (start, end):
        if t and not TIMER_RE.match(t):
            return 400, "fail,timer"
    with state.users.lock:
        db = state.users.db
        slot = db.execute("SELECT parts FROM home_switches WHERE owner = ? AND slot = ?",
                          (owner, int(sn))).fetchone()
        if slot is None or slot[0] != form.get("address"):
            return 400, "fail,address"
        db.execute("UPDATE home_switches SET state = ?, timer_start = ?, timer_end = ?"
                   " WHERE owner = ? AND slot = ?", (status, start or None, end or None, owner, int(sn)))
        db.commit()
    return 200, "Done"


def answer(state, method, path, form):
    """(status, body, content type) of a home script, or None when |path| is none of them."""
    if not path.startswith("/webcall/acphp/"):
        return None
    name = path[len("/webcall/acphp/"):]
    text = "text/plain; charset=UTF-8"
    if method == "POST" and name == "iotstatus.php":
        return 200, script_status(state, form).encode(), text
    if method == "POST" and name == "iotclear.php":
        return 200, script_clear(state, form).encode(), text
    if method == "GET" and name == "trxstatus_json_v2.php":
        return 200, script_switch_status(state, form).encode(), "application/json"
    if method == "POST" and name == "trx_single.php":
        status, out = script_switch(state, form)
        return status, out.encode(), text
    return None
