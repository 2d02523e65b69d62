"""The conference back end's scripts of the development HTTP API server, in front of the
development conference server's loopback control port (zuna-conference-server):

- "conference/customer/conf1.php" (room, ip): the room's roster, per channel its line
  ("sofia/internal/**<idx>@<ip>" or "sofia/external/00<number>@<ip>") and its channel id, ";"-joined;
- "conference/customer/addcallios.php" (https only; room, ip, callee, user, userpw, pass): checks
  the user's password against the stored hash and the deciphered access password against the
  configuration, then dials the deciphered number as "00" and its digits;
- "conference/customer/hangup.php" (https only; room, ip, uuid, id, password): drops one channel
  for a user whose password matches: the room's host any channel of the room, a member of the
  room only a phone leg; anyone else gets "fail,forbidden".

The access password and the cipher key are read from the configuration file the programs read
("conference.password", "conference.cipher.key"); the fields are deciphered with the openssl
program (AES-256-CBC, zero initialisation vector, Base64), never with the client's code.
"""
import subprocess
import urllib.parse
import urllib.request

SCRIPTS = ("conference/customer/conf1.php", "conference/customer/addcallios.php", "conference/customer/hangup.php")


class ConferenceState:
    def __init__(self, control="", config_path=""):
        self.control = control  # "host:port" of the conference server's control port
        self.config_path = config_path

    def secrets(self):
        """(password, key) from the configuration file; empty texts when unset."""
        password = key = ""
        try:
            with open(self.config_path, encoding="utf-8") as f:
                for line in f:
                    name, _, value = line.partition("=")
                    if name.strip() == "conference.password":
                        password = value.strip()
                    elif name.strip() == "conference.cipher.key":
                        key = value.strip()
        except OSError:
            pass
        return password, key

    def ask(self, path, **query):
        """The control port's answer to |path| with |query|; None when it cannot be reached."""
        if not self.control:
            return None
        url = "http://%s%s?%s" % (self.control, path, urllib.parse.urlencode(query))
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            return opener.open(url, timeout=10).read().decode("utf-8")
        except OSError:
            return None


def decipher(text, key):
    """The UTF-8 text enciphered in |text| (Base64 of AES-256-CBC, zero IV) with the 32-character
    |key|; None when it does not decipher."""
    if len(key) != 32 or not text:
        return None
    try:
        out = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.encode().hex(), "-iv", "0" * 32,
                              "-base64", "-A"], input=text.encode(), capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if out.returncode != 0:
        return None
    try:
        return out.stdout.decode("utf-8")
    except UnicodeDecodeError:
        return None


def rooms_of(form):
    room = form.get("room", "")
    if len(room) != 7 or not room.isdigit():
        return []
    return ["1007" + room, "1008" + room]


def channels_of(roster):
    """{uuid: (kind, name)} of a roster text: kind "internal" (a member, name its index) or
    "external" (a phone leg)."""
    parts = [p for p in roster.split(";") if p]
    out = {}
    for line, uuid in zip(parts[0::2], parts[1::2]):
        for kind in ("internal", "external"):
            head = "sofia/%s/" % kind
            if line.startswith(head):
                out[uuid] = (kind, line[len(head):].split("@", 1)[0].lstrip("*"))
    return out


def hangup(state, users, form, is_tls):
    """(status, body) of hangup.php: the asker's password, then what the asker may end."""
    if not is_tls:
        return 403, b"https only"
    asker = form.get("id", "")
    if not asker.isdigit() or not users.password_of_idx_matches(int(asker), form.get("password", "")):
        return 200, b"fail,password"
    uuid = form.get("uuid", "")
    for room in rooms_of(form):
        roster = state.ask("/roster", room=room, ip=form.get("ip", ""))
        if roster is None:
            return 502, b"fail,conference"
        channels = channels_of(roster)
        if uuid not in channels:
            continue
        host = int(asker) == int(form["room"])
        member = any(kind == "internal" and name == asker for kind, name in channels.values())
        if not host and not (member and channels[uuid][0] == "external"):
            return 200, b"fail,forbidden"
        if state.ask("/hangup", room=room, uuid=uuid) == "OK":
            return 200, b"Done"
    return 200, b"fail,nochannel"


def answer(state, users, name, form, is_tls):
    """(status, body) of one of SCRIPTS."""
    if name.endswith("conf1.php"):
        parts = []
        for room in rooms_of(form):
            text = state.ask("/roster", room=room, ip=form.get("ip", ""))
            if text is None:
                return 502, b"fail,conference"
            if text:
                parts.append(text)
        return 200, ";".join(parts).encode("utf-8")
    if name.endswith("hangup.php"):
        return hangup(state, users, form, is_tls)
    # addcallios.php: it carries the password, over TLS only.
    if not is_tls:
        return 403, b"https only"
    user = form.get("user", "")
    if not user.startswith("**") or not user[2:].isdigit():
        return 200, b"fail,user"
    if not users.password_of_idx_matches(int(user[2:]), form.get("userpw", "")):
        return 200, b"fail,password"
    password, key = state.secrets()
    if not password or len(key) != 32:
        return 200, b"fail,config"
    if decipher(form.get("pass", ""), key) != password:
        return 200, b"fail,pass"
    callee = decipher(form.get("callee", ""), key)
    digits = (callee or "").lstrip("+")
    if not digits.isdigit() or len(digits) > 18:
        return 200, b"fail,callee"
    rooms = rooms_of(form)
    if not rooms:
        return 200, b"fail,room"
    got = state.ask("/dial", room=rooms[0], number="00" + digits)
    if got is None or not got.startswith("OK"):
        return 200, b"fail,dial"
    return 200, b"Done"
