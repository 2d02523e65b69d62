"""Paid calls on the development HTTP API: the rate query, the credit of a paid-call account in
decimal money, the store stand-in (payments approved or declined, receipts signed with a key
only this server holds, verified at /verifyReceipt and /sandbox/verifyReceipt), the purchase
report that credits a verified product once per store transaction, and the two resend scripts;
and the gateway's side of calls to telephone numbers: how many whole minutes a caller's credit buys
at the number's rate (the SIP server refuses the call with 402 when none), and the talk time it
reports at the end, charged per started minute once per call.
"""
import base64
import decimal
import hashlib
import hmac
import json
import math
import secrets
import threading

import onair_rates_table

D = decimal.Decimal
# The products of the store and the credit each buys.
PRODUCTS = {
    "Harnwick.Brelvonta.Credit.Crazy.05": D("5.00"),
    "Harnwick.Brelvonta.Credit.Crazy.10": D("10.00"),
}
STATUS_BAD_RECEIPT = 21002
STATUS_SANDBOX_AT_PRODUCTION = 21007
STATUS_PRODUCTION_AT_SANDBOX = 21008


class PaidState:
    def __init__(self, default_credit):
        self.lock = threading.Lock()
        self.default_credit = D(str(default_credit))
        self.credit = {}            # user index -> Decimal
        self.key = secrets.token_bytes(32)   # the store's signing key: never leaves this server
        self.allow_payments = True
        self.sandbox = False        # receipts of the sandbox environment
        self.transactions = set()   # store transactions already credited
        self.purchases = []         # (idx, transaction, product, amount)
        self.counter = 0
        self.ring_delay = 3.0       # seconds the phone rings before it answers
        self.minute = 60            # seconds of a bought minute (shorter ones only for tests)
        self.busy = set()           # numbers ("+44…") the phone network reports busy
        self.calls = []             # the gateway's calls, oldest first (see gateway_minutes)
        self.charged = {}           # Call-ID -> the call's entry in |calls|

    def credit_of(self, idx):
        with self.lock:
            return self.credit.setdefault(idx, self.default_credit)

    def add_credit(self, idx, amount):
        with self.lock:
            self.credit[idx] = self.credit.setdefault(idx, self.default_credit) + amount
            return self.credit[idx]


def money5(value):
    return str(D(value).quantize(D("0.00001")))


# ---------------------------------------------------------------------------------------------
# Rates

def rate_of(number, call_class):
    """(rate, destination) of an international number in a call class, or None."""
    if not number.startswith("+") or call_class not in (0, 1, 2):
        return None
    best = None
    for iso, name, code, mobile, fixed, fixed_rates, mobile_rates in onair_rates_table.ROWS:
        if not number.startswith(code):
            continue
        for beginnings, rates, kind in ((mobile, mobile_rates, " Mobile"), (fixed, fixed_rates, "")):
            for b in beginnings:
                if number.startswith(b) and rates[call_class] > 0:
                    score = (len(b), kind != "")
                    if best is None or score > best[0]:
                        best = (score, rates[call_class], name + kind)
    return None if best is None else (best[1], best[2])


def script_query_rate(form):
    try:
        plan = int(form.get("callplan", "0"))
    except ValueError:
        return b"fail,norate"
    found = rate_of(form.get("num", ""), plan)
    if found is None:
        return b"fail,norate"
    return ("Done,%s,%s\n" % (repr(found[0]), found[1])).encode()


# ---------------------------------------------------------------------------------------------
# The store stand-in

def sign(paid, payload):
    return hmac.new(paid.key, payload, hashlib.sha256).hexdigest()


def store_pay(paid, form):
    """A payment asked for by the program's store: a signed receipt, or a refusal."""
    product = form.get("product_id", "")
    if product not in PRODUCTS:
        return 400, {"status": "unknown product"}
    with paid.lock:
        if not paid.allow_payments:
            return 200, {"status": "declined"}
        paid.counter += 1
        transaction = "1000000%09d" % paid.counter
        environment = "Sandbox" if paid.sandbox else "Production"
    body = json.dumps({"product_id": product, "transaction_id": transaction,
                       "environment": environment}, sort_keys=True).encode()
    # The receipt the device keeps: it reports it in Base64.
    receipt = json.dumps({"payload": body.decode(), "signature": sign(paid, body)})
    return 200, {"status": "approved", "transaction_id": transaction, "receipt": receipt}


def verify_receipt(paid, receipt_b64, sandbox_endpoint):
    """(status, receipt fields) as the store's verification answers."""
    try:
        outer = json.loads(base64.b64decode(receipt_b64, validate=True).decode())
        payload = outer["payload"].encode()
        good = hmac.compare_digest(sign(paid, payload), str(outer["signature"]))
        fields = json.loads(payload.decode())
    except (ValueError, KeyError, TypeError, UnicodeDecodeError):
        return STATUS_BAD_RECEIPT, None
    if not good or not isinstance(fields, dict):
        return STATUS_BAD_RECEIPT, None
    is_sandbox = fields.get("environment") == "Sandbox"
    if is_sandbox and not sandbox_endpoint:
        return STATUS_SANDBOX_AT_PRODUCTION, None
    if not is_sandbox and sandbox_endpoint:
        return STATUS_PRODUCTION_AT_SANDBOX, None
    return 0, fields


def script_verify_receipt(paid, body, sandbox_endpoint):
    try:
        data = json.loads(body.decode("utf-8")) if body else {}
    except ValueError:
        data = {}
    status, fields = verify_receipt(paid, str(data.get("receipt-data", "")), sandbox_endpoint)
    out = {"status": status}
    if fields:
        out["receipt"] = {"in_app": [fields]}
    return json.dumps(out).encode()


# ---------------------------------------------------------------------------------------------
# Purchase reports

def script_iap_purchase(paid, user, form):
    """The purchase report: the server checks the receipt itself and credits the verified product
    once per store transaction."""
    if user is None:
        return b"Fail,password"
    status, fields = verify_receipt(paid, form.get("receipt-data", ""), form.get("sandbox") == "1")
    if status != 0:
        return ("Invalid,%d" % status).encode()
    product = fields.get("product_id")
    transaction = str(fields.get("transaction_id", ""))
    if product not in PRODUCTS or not transaction:
        return b"Invalid,21002"
    idx = user["idx"]
    with paid.lock:
        repeated = transaction in paid.transactions
        paid.transactions.add(transaction)
        if not repeated:
            paid.purchases.append((idx, transaction, product, str(PRODUCTS[product])))
    credit = paid.credit_of(idx) if repeated else paid.add_credit(idx, PRODUCTS[product])
    return ("Done,%s" % money5(credit)).encode()


def script_resend_card(paid, user, form):
    """A card payment reported again: credited once per payment id."""
    if user is None:
        return b"Fail,password"
    payment = form.get("payment_id", "")
    try:
        amount = D(form.get("amount", ""))
    except decimal.InvalidOperation:
        return b"Fail,amount"
    if len(payment) <= 10 or not amount.is_finite() or amount <= 0:
        return b"Fail,payment"
    key = "card:" + payment
    with paid.lock:
        repeated = key in paid.transactions
        paid.transactions.add(key)
    credit = paid.credit_of(user["idx"]) if repeated else paid.add_credit(user["idx"], amount)
    return ("Done,%s" % money5(credit)).encode()


# ---------------------------------------------------------------------------------------------
# The phone gateway

def caller_index(caller):
    """The user index of a paid-call SIP name "**<idx>", or None."""
    if not caller.startswith("**") or not caller[2:].isdigit() or len(caller) > 14:
        return None
    return int(caller[2:])


def gateway_minutes(paid, classes, fields):
    """The SIP server's question before it routes a call to the phone network: "minutes=<n>" that
    the caller's credit buys at the number's rate in the caller's call class (with ";minute=<s>"
    when a minute is set shorter than 60 s), "busy", "norate" (no rate for the number) or
    "nocaller"."""
    idx = caller_index(fields.get("caller", ""))
    digits = fields.get("number", "")
    if idx is None:
        return "nocaller"
    if not digits.isdigit() or not 6 <= len(digits) <= 16:
        return "norate"
    number = "+" + digits
    try:
        call_class = int(classes.get(idx, "") or 0)
    except ValueError:
        call_class = 0
    found = rate_of(number, call_class)
    if found is None:
        return "norate"
    rate = D(repr(found[0]))
    credit = paid.credit_of(idx)
    minutes = int(credit // rate) if credit > 0 else 0
    with paid.lock:
        busy = number in paid.busy
        minute = paid.minute
        paid.calls.append({"callid": fields.get("callid", ""), "caller": idx, "number": number,
                           "rate": str(rate), "minutes": 0 if busy else minutes, "minute": minute,
                           "refused": "busy" if busy else ("402" if minutes == 0 else ""),
                           "seconds": None, "charged": None})
    if busy:
        return "busy"
    # A minute of other than 60 s (a development setting) is named for the SIP server's cut-off.
    return "minutes=%d" % minutes if minute == 60 else "minutes=%d;minute=%d" % (minutes, minute)


def gateway_talk(paid, fields):
    """The talk time of an answered call to the phone network, reported when it ends: charged
    per started minute at the rate of the minutes question, once per Call-ID. "charged=<cost>"."""
    callid = fields.get("callid", "")
    try:
        seconds = int(fields.get("seconds", ""))
    except ValueError:
        return 400, "bad seconds"
    if not callid or seconds < 0:
        return 400, "bad call"
    with paid.lock:
        if callid in paid.charged:
            return 200, "charged=%s" % paid.charged[callid]["charged"]
        entry = next((c for c in reversed(paid.calls) if c["callid"] == callid and not c["refused"]), None)
        if entry is None:
            return 404, "no such call"
        # Never more minutes than the credit bought: the SIP server ends the call then.
        minutes = min(math.ceil(seconds / entry["minute"]), entry["minutes"])
        cost = D(entry["rate"]) * minutes
        entry["seconds"] = seconds
        entry["charged"] = str(cost)
        paid.charged[callid] = entry
        paid.credit[entry["caller"]] = paid.credit.setdefault(entry["caller"], paid.default_credit) - cost
    return 200, "charged=%s" % cost


def gateway(paid, classes, path, fields):
    """/_dev/gateway/minutes and /_dev/gateway/talk: the SIP server's questions; (status, text).
    The SIP server sends the Call-ID in hexadecimal ("callid")."""
    try:
        fields = dict(fields, callid=bytes.fromhex(fields.get("callid", "")).decode("utf-8"))
    except ValueError:
        return 400, "bad callid"
    if path == "/_dev/gateway/minutes":
        return 200, gateway_minutes(paid, classes, fields)
    if path == "/_dev/gateway/talk":
        return gateway_talk(paid, fields)
    return 404, "no such question"


def control(paid, path, data):
    """/_dev/credit, /_dev/store, /_dev/gateway and /_dev/calls."""
    if path == "/_dev/gateway":
        with paid.lock:
            if "ring_delay" in data:
                delay = float(data["ring_delay"])
                if math.isfinite(delay) and 0 <= delay <= 120:
                    paid.ring_delay = delay
            if "busy" in data:
                paid.busy = set(str(n) for n in data["busy"])
            if "minute" in data:
                minute = data["minute"]
                if isinstance(minute, int) and not isinstance(minute, bool) and 1 <= minute <= 60:
                    paid.minute = minute
            out = {"ring_delay": paid.ring_delay, "busy": sorted(paid.busy), "minute": paid.minute}
        return 200, json.dumps(out).encode()
    if path == "/_dev/calls":
        with paid.lock:
            out = json.dumps(paid.calls).encode()
        return 200, out
    if path == "/_dev/credit":
        if "idx" in data and "credit" in data:
            with paid.lock:
                paid.credit[int(data["idx"])] = D(str(data["credit"]))
        with paid.lock:
            out = {str(k): money5(v) for k, v in paid.credit.items()}
            out["purchases"] = [list(p) for p in paid.purchases]
        return 200, json.dumps(out).encode()
    if path == "/_dev/store":
        with paid.lock:
            if "allow_payments" in data:
                paid.allow_payments = bool(data["allow_payments"])
            if "sandbox" in data:
                paid.sandbox = bool(data["sandbox"])
            out = {"allow_payments": paid.allow_payments, "sandbox": paid.sandbox}
        return 200, json.dumps(out).encode()
    return None
