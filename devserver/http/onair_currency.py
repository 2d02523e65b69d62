"""Exchange-rate stand-in: GET /currency?from=USD&to=<CODE> answers
{"to":"<CODE>","rate": <units>,"from":"USD"} from a small table of its own (404 for a code it does
not know). POST /_dev/exchange {"code", "rate" | "body" | "status"} changes or breaks one code's
answer: a new rate, a whole reply body given as is, or a bare HTTP status."""

import re
import threading

# Units per US dollar.
RATES = {
    "EUR": 0.92, "THB": 32.5, "GBP": 0.79, "CNY": 7.1, "JPY": 150.0, "TWD": 31.5, "NTD": 31.5,
    "HKD": 7.8, "CAD": 1.36, "CHF": 0.88, "YER": 250.0, "USD": 1.0,
}

CODE_RE = re.compile(r"^[A-Z]{3}$")


class CurrencyState:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {code: {"rate": rate} for code, rate in RATES.items()}

    def answer(self, query):
        """(status, body) of GET /currency."""
        q = dict(query)
        code = q.get("to", "")
        if q.get("from") != "USD" or not CODE_RE.match(code):
            return 404, b"unknown currency"
        with self.lock:
            a = dict(self.answers.get(code, {}))
        if not a:
            return 404, b"unknown currency"
        if "status" in a:
            return int(a["status"]), b"exchange-rate service failure"
        if "body" in a:
            return 200, a["body"].encode("utf-8")
        return 200, ('{"to":"%s","rate": %s,"from":"USD"}' % (code, repr(float(a["rate"])))).encode()

    def control(self, data):
        """(status, body) of POST /_dev/exchange."""
        code = data.get("code", "") if isinstance(data, dict) else ""
        if not CODE_RE.match(code):
            return 400, b"bad code"
        if "rate" in data:
            entry = {"rate": float(data["rate"])}
        elif "body" in data:
            entry = {"body": str(data["body"])}
        elif "status" in data:
            entry = {"status": int(data["status"])}
        else:
            return 400, b"rate, body or status"
        with self.lock:
            self.answers[code] = entry
        return 200, b"ok"
