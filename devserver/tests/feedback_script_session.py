#!/usr/bin/env python3
"""The feedback script of the development HTTP API server: over HTTPS only (plain HTTP is refused
with 403 and stores nothing), the password checked against the account's stored hash, the form's
bounds (level 1 to 5, known words once each, a comment of at most 2,000 characters), the answer
"Done=<number>" counting up from 1, and GET /_dev/feedback listing what was stored, without the
password.

usage: feedback_script_session.py <onair_server.py>
"""
import json
import os
import ssl
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from pty_console import HttpDevServer  # noqa: E402

PASSWORD = "feedback-pw-3d9a"


def main():
    onair = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zuna-feedback-script-") as home, HttpDevServer(
            onair, home, args=["--db", os.path.join(home, "onair.sqlite"), "--files", os.path.join(home, "files"),
                               "--user", "1001:zunademo:%s:Demo" % PASSWORD,
                               "--user", "1002:zunademo2:other-pw-77c1:Two"]) as server:
        ports = server.ports
        tls = ssl.create_default_context(cafile=ports["ca"])
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=tls))

        def post(scheme, form):
            url = "%s://127.0.0.1:%s/onair/feedback.php" % (scheme, ports["https" if scheme == "https" else "http"])
            try:
                with opener.open(url, data=urllib.parse.urlencode(form).encode(), timeout=20) as r:
                    return r.status, r.read().decode()
            except urllib.error.HTTPError as e:
                return e.code, e.read().decode()

        def stored():
            with opener.open("http://127.0.0.1:%s/_dev/feedback" % ports["http"], timeout=20) as r:
                return json.loads(r.read().decode())

        good = {"id": "zunademo", "password": PASSWORD, "level": "4", "demerits": "audio crash",
                "version": "320", "comment": "calls drop", "device": "iPhone"}
        cases = [
            # (what, scheme, changes to the good form, answer)
            ("plain HTTP", "http", {}, (403, "fail,https")),
            ("a wrong password", "https", {"password": "not-it"}, (200, "fail,badpassword")),
            ("another account's password", "https", {"password": "other-pw-77c1"}, (200, "fail,badpassword")),
            ("an unknown account", "https", {"id": "nobody"}, (200, "fail,badpassword")),
            ("level 0", "https", {"level": "0"}, (200, "fail,form")),
            ("level 6", "https", {"level": "6"}, (200, "fail,form")),
            ("no level", "https", {"level": ""}, (200, "fail,form")),
            ("a word twice", "https", {"demerits": "audio audio"}, (200, "fail,form")),
            ("an unknown word", "https", {"demerits": "audio noise"}, (200, "fail,form")),
            ("a comment of 2,001 characters", "https", {"comment": "c" * 2001}, (200, "fail,form")),
            ("the good form", "https", {}, (200, "Done=1")),
            ("a comment of 2,000 characters, no words, level 1", "https",
             {"comment": "d" * 2000, "demerits": "", "level": "1"}, (200, "Done=2")),
            ("every word, level 5", "https", {"demerits": "audio video msg friend crash", "level": "5"}, (200, "Done=3")),
        ]
        for what, scheme, changes, answer in cases:
            got = post(scheme, dict(good, **changes))
            assert got == answer, "%s: %r, not %r" % (what, got, answer)

        rows = stored()
        assert [(r["number"], r["account"], r["level"], r["demerits"], len(r["comment"])) for r in rows] == [
            (1, "zunademo", 4, "audio crash", 10), (2, "zunademo", 1, "", 2000),
            (3, "zunademo", 5, "audio video msg friend crash", 10)], rows
        assert rows[0]["version"] == 320 and rows[0]["device"] == "iPhone" and rows[0]["comment"] == "calls drop", rows
        assert all("password" not in r for r in rows) and PASSWORD not in json.dumps(rows), rows
    print("feedback script session: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
