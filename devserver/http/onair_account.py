"""Sign-up and SMS-code scripts of the development HTTP API server.

  preregister_zuna.php    id, password, email, eula, pcode, sms, nickname, imei, acct
                          -> "ok,preregistered" ("pending,waitforsms" when sms is "1"),
                             or "fail,<reason>" (accountexists, invalid_email, invalid_phone,
                             invalid_username, wrong_username, pwderror)
  register_zuna.php       id, password -> "ok,registered,<idx>", or "fail,<reason>"
  sms/send_code.php       id, phone, key, lang -> "OK,sent", or "fail,<reason>"
  sms/update_password_bycode.php   id, code, newpassword -> "done", or "fail,<reason>"

SMS codes are 6 digits from a secure source, single-use, valid for 10 minutes and dead after 5
wrong tries; a number may ask for one code a minute and five an hour. The code is written only to
the server's log (standard error) and to the control path GET /_dev/sms?phone=<number>, which
answers loopback clients only. The request key (the first 8 characters of the standard Base64 form
of the MD5 digest of the number) is checked, but anyone can compute it. The server's clock for
these rules can be moved on with POST /_dev/clock {"advance": seconds}.
"""

import base64
import hashlib
import hmac
import re
import secrets
import sys
import threading
import time

CODE_LIFETIME = 600
CODE_TRIES = 5
PER_MINUTE = 1
PER_HOUR = 5
RESERVED_NAMES = {"admin", "administrator", "root", "support", "system", "zuna", "operator"}

PHONE_RE = re.compile(r"^\+[1-9][0-9]{6,14}$")
NAME_RE = re.compile(r"^[a-z][a-z0-9_.]{5,31}$")
EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")


def request_key(number):
    return base64.b64encode(hashlib.md5(number.encode("utf-8")).digest()).decode("ascii")[:8]


class AccountState:
    def __init__(self, users, hash_password):
        self.users = users
        self.hash_password = hash_password
        self.lock = threading.Lock()
        self.pending = {}       # account -> (salt, pwhash, nickname, email)
        self.codes = {}         # number -> {"code", "expires", "tries"}
        self.requests = {}      # number -> [times of code requests]
        self.retrievals = {}    # number -> [times of retrieval requests]
        self.retrieval_code = RETRIEVAL_CODE
        self.offset = 0.0
        self.next_idx = 5000

    def now(self):
        return time.time() + self.offset

    def exists(self, account):
        with self.users.lock:
            return self.users.db.execute("SELECT 1 FROM users WHERE id = ?", (account,)).fetchone() is not None

    def new_idx(self):
        with self.users.lock:
            row = self.users.db.execute("SELECT MAX(idx) FROM users").fetchone()
        highest = row[0] or 0
        self.next_idx = max(self.next_idx, highest + 1)
        idx = self.next_idx
        self.next_idx += 1
        return idx


def check_account(account):
    if account.startswith("+"):
        return None if PHONE_RE.match(account) else "fail,invalid_phone"
    if account.isdigit():
        return "fail,invalid_phone"
    if account in RESERVED_NAMES or account.startswith("zuna"):
        return "fail,wrong_username"
    return None if NAME_RE.match(account) else "fail,invalid_username"


def check_password(password):
    if len(password) < 4 or len(password) > 64 or not password.isascii() or not password.isprintable():
        return "fail,pwderror"
    return None


def preregister(acc, form):
    account = form.get("id", "")
    password = form.get("password", "")
    email = form.get("email", "")
    refusal = check_account(account)
    if refusal:
        return refusal
    if acc.exists(account):
        return "fail,accountexists"
    if not EMAIL_RE.match(email) or len(email) > 128:
        return "fail,invalid_email"
    refusal = check_password(password)
    if refusal:
        return refusal
    salt = secrets.token_hex(16)
    nickname = form.get("nickname", "")
    with acc.lock:
        acc.pending[account] = (salt, acc.hash_password(password, salt),
                                "" if nickname == "0" else nickname, email)
    return "pending,waitforsms" if form.get("sms") == "1" else "ok,preregistered"


def register(acc, form):
    account = form.get("id", "")
    password = form.get("password", "")
    if acc.exists(account):
        return "fail,accountexists"
    with acc.lock:
        entry = acc.pending.get(account)
    if entry is None:
        return "fail,notpreregistered"
    salt, pwhash, nickname, email = entry
    if not hmac.compare_digest(acc.hash_password(password, salt), pwhash):
        return "fail,pwderror"
    idx = acc.new_idx()
    acc.users.add(idx, account, password, nickname, email)
    with acc.lock:
        acc.pending.pop(account, None)
    return "ok,registered,%d" % idx


def send_code(acc, form):
    number = form.get("phone", "")
    if not number or form.get("id", "") != number:
        return "fail,nonumber"
    if not hmac.compare_digest(form.get("key", ""), request_key(number)):
        return "fail,key"
    if not acc.exists(number):
        return "fail,nonmember"
    now = acc.now()
    with acc.lock:
        times = [t for t in acc.requests.get(number, []) if now - t < 3600]
        if sum(1 for t in times if now - t < 60) >= PER_MINUTE or len(times) >= PER_HOUR:
            acc.requests[number] = times
            return "fail,toomany"
        times.append(now)
        acc.requests[number] = times
        code = "%06d" % secrets.randbelow(1000000)
        acc.codes[number] = {"code": code, "expires": now + CODE_LIFETIME, "tries": 0}
    sys.stderr.write("onair: sms code for %s: %s\n" % (number, code))
    sys.stderr.flush()
    return "OK,sent"


def update_password(acc, form):
    number = form.get("id", "")
    code = form.get("code", "")
    password = form.get("newpassword", "")
    now = acc.now()
    with acc.lock:
        entry = acc.codes.get(number)
        if entry is None:
            return "fail,nocode"
        if now > entry["expires"] or entry["tries"] >= CODE_TRIES:
            acc.codes.pop(number, None)
            return "fail,expired"
        if not hmac.compare_digest(code, entry["code"]):
            entry["tries"] += 1
            if entry["tries"] >= CODE_TRIES:
                acc.codes.pop(number, None)
            return "fail,code"
        # Right code: it is used up whatever follows.
        acc.codes.pop(number, None)
    refusal = check_password(password)
    if refusal:
        return refusal
    return "done" if acc.users.set_password(number, password) else "fail,nonmember"


RETRIEVAL_CODE = "604721"   # the client's built-in "password.retrieval.code"
RETRIEVALS_PER_HOUR = 3


def retrieve_password(acc, form):
    """sms/sms.php: the older retrieval. Checks the code and the request key, limits requests per
    number, and never sends or logs a password: a member gets "pwdemailsuccess" (the mail is a
    stand-in), anyone else "nonmember"."""
    number = form.get("tel", "")
    if not number or len(number) > 64:
        return "fail,notel"
    if not hmac.compare_digest(form.get("code", ""), acc.retrieval_code):
        return "fail,code"
    if not hmac.compare_digest(form.get("key", ""), request_key(number + acc.retrieval_code)):
        return "fail,key"
    now = acc.now()
    with acc.lock:
        times = [t for t in acc.retrievals.get(number, []) if now - t < 3600]
        if len(times) >= RETRIEVALS_PER_HOUR:
            acc.retrievals[number] = times
            return "fail,toomany"
        times.append(now)
        acc.retrievals[number] = times
    if not acc.exists(number):
        return "nonmember"
    return "pwdemailsuccess"


SCRIPTS = {
    "sms/sms.php": retrieve_password,
    "preregister_zuna.php": preregister,
    "register_zuna.php": register,
    "sms/send_code.php": send_code,
    "sms/update_password_bycode.php": update_password,
}


def control(acc, method, path, query, data):
    """Returns (status, body) for the account controls, or None for other paths."""
    if path == "/_dev/sms" and method == "GET":
        number = dict(query).get("phone", "")
        with acc.lock:
            entry = acc.codes.get(number)
        return 200, (entry["code"] if entry else "").encode()
    if path == "/_dev/clock" and method == "POST":
        with acc.lock:
            acc.offset += float(data.get("advance", 0))
        return 200, b"ok"
    return None
