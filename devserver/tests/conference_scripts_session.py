#!/usr/bin/env python3
"""The conference back end's scripts of the development HTTP API server in front of a stand-in
for the conference server's control port (it answers and records what it is asked):

- conf1.php answers the rooms' roster as the control port gives it;
- addcallios.php dials only over TLS, for the user's own password and the access password of the
  configuration, both fields enciphered as the openssl program does (AES-256-CBC, zero IV,
  Base64); a wrong one of each is refused and nothing is dialled;
- getconferenceservice.php names the SIP server's address with its port when that is not 5060;
- hangup.php drops a channel only over TLS for a user whose password matches: the room's host any
  channel of the room, a member of the room only a phone leg; anyone else is refused and nothing
  is dropped.

usage: conference_scripts_session.py <onair_server.py>
"""
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import urllib.request

PASSWORD = "Pw-0123456789"  # 13 characters
KEY = "k" * 8 + "0123456789abcdef" + "z" * 8  # 32 characters
USER_PASSWORD = "demo-pw-7731"
GUEST_PASSWORD = "guest-pw-5520"
STRANGER_PASSWORD = "other-pw-9143"


def encipher(text, key=KEY):
    """|text| enciphered by the openssl program as the program's fields are."""
    out = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key.encode().hex(), "-iv", "0" * 32, "-base64",
                          "-A"], input=text.encode(), capture_output=True, check=True, timeout=10)
    return out.stdout.decode().strip()


class Control(http.server.BaseHTTPRequestHandler):
    asked = []

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        Control.asked.append((url.path, query))
        if url.path == "/roster":
            body = ("sofia/internal/**1001@{0};aa-1;sofia/external/0012025550104@{0};pp-2;"
                    "sofia/internal/**1002@{0};bb-3".format(query["ip"]) if query["room"] == "10070001001" else "")
        elif url.path == "/dial":
            body = "OK cc-3"
        else:
            body = "OK" if query.get("uuid") in ("aa-1", "pp-2", "bb-3") else "NOTFOUND"
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    onair = sys.argv[1]
    home = tempfile.mkdtemp(prefix="zuna-conference-scripts-")
    control = http.server.HTTPServer(("127.0.0.1", 0), Control)
    threading.Thread(target=control.serve_forever, daemon=True).start()
    conf = os.path.join(home, "zuna.conf")
    with open(conf, "w") as f:
        f.write("conference.password = %s\nconference.cipher.key = %s\n" % (PASSWORD, KEY))
    server = subprocess.Popen(
        [sys.executable, onair, "--http-port", "0", "--https-port", "0", "--tls-dir", os.path.join(home, "tls"),
         "--user", "1001:zunademo:%s:Demo" % USER_PASSWORD, "--user", "1002:zunademo2:%s:Two" % GUEST_PASSWORD,
         "--user", "1003:zunademo3:%s:Three" % STRANGER_PASSWORD, "--sip-udp-server", "127.0.0.1:5172",
         "--conference-control",
         "127.0.0.1:%d" % control.server_port, "--conference-config", conf, "--watch-stdin"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        ready = server.stdout.readline().decode()
        assert ready.startswith("READY"), "the HTTP server did not start: %r" % ready
        ports = dict(p.split("=", 1) for p in ready.split()[1:])
        tls = ssl.create_default_context(cafile=ports["ca"])
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=tls))

        def post(scheme, script, form):
            port = ports["https" if scheme == "https" else "http"]
            url = "%s://127.0.0.1:%s/onair/conference/customer/%s" % (scheme, port, script)
            try:
                with opener.open(url, data=urllib.parse.urlencode(form).encode(), timeout=20) as r:
                    return r.status, r.read().decode()
            except urllib.error.HTTPError as e:
                return e.code, e.read().decode()

        # Rooms are called through the SIP server, which is not on the standard port here.
        with opener.open("http://127.0.0.1:%s/onair/getconferenceservice.php" % ports["http"],
                         data=b"idx=1001&iso=gb&lang=en", timeout=20) as r:
            assert r.read().decode() == "Done=127.0.0.1:5172"

        # The roster of room 0001001 on the server named.
        assert post("http", "conf1.php", {"room": "0001001", "ip": "127.0.0.1"}) == (
            200, "sofia/internal/**1001@127.0.0.1;aa-1;sofia/external/0012025550104@127.0.0.1;pp-2;"
                 "sofia/internal/**1002@127.0.0.1;bb-3")
        assert post("http", "conf1.php", {"room": "12;x", "ip": "127.0.0.1"}) == (200, "")

        good = {"room": "0001001", "ip": "127.0.0.1", "callee": encipher("+12025550104"), "user": "**1001",
                "userpw": USER_PASSWORD, "pass": encipher(PASSWORD)}
        refused = [
            ("plain HTTP", "http", {}, (403, "https only")),
            ("another user's password", "https", {"userpw": "not-it"}, (200, "fail,password")),
            ("a user that is no index", "https", {"user": "zunademo"}, (200, "fail,user")),
            ("a wrong access password", "https", {"pass": encipher("Pw-9999999999")}, (200, "fail,pass")),
            ("a field enciphered with another key", "https", {"pass": encipher(PASSWORD, "x" * 32)}, (200, "fail,pass")),
            ("a callee that is no number", "https", {"callee": encipher("+1202;drop")}, (200, "fail,callee")),
        ]
        for name, scheme, change, want in refused:
            Control.asked.clear()
            got = post(scheme, "addcallios.php", dict(good, **change))
            assert got == want, "%s: %r, not %r" % (name, got, want)
            assert not any(path == "/dial" for path, _ in Control.asked), "%s dialled" % name
        Control.asked.clear()
        assert post("https", "addcallios.php", good) == (200, "Done")
        assert Control.asked == [("/dial", {"room": "10070001001", "number": "0012025550104"})], Control.asked

        def ends(scheme, asker, password, uuid):
            Control.asked.clear()
            got = post(scheme, "hangup.php", {"room": "0001001", "ip": "127.0.0.1", "uuid": uuid, "id": asker,
                                              "password": password})
            dropped = [q["uuid"] for path, q in Control.asked if path == "/hangup"]
            return got, dropped

        hangups = [
            ("plain HTTP", "http", "1001", USER_PASSWORD, "aa-1", (403, "https only"), []),
            ("the host with another password", "https", "1001", GUEST_PASSWORD, "aa-1", (200, "fail,password"), []),
            ("no id", "https", "", USER_PASSWORD, "aa-1", (200, "fail,password"), []),
            ("a member ending the host", "https", "1002", GUEST_PASSWORD, "aa-1", (200, "fail,forbidden"), []),
            ("someone outside the room ending a leg", "https", "1003", STRANGER_PASSWORD, "pp-2",
             (200, "fail,forbidden"), []),
            ("a member ending a phone leg", "https", "1002", GUEST_PASSWORD, "pp-2", (200, "Done"), ["pp-2"]),
            ("the host ending a member", "https", "1001", USER_PASSWORD, "bb-3", (200, "Done"), ["bb-3"]),
            ("the host ending itself", "https", "1001", USER_PASSWORD, "aa-1", (200, "Done"), ["aa-1"]),
            ("a channel not in the room", "https", "1001", USER_PASSWORD, "zz-9", (200, "fail,nochannel"), []),
        ]
        for name, scheme, asker, password, uuid, want, dropped in hangups:
            got = ends(scheme, asker, password, uuid)
            assert got == (want, dropped), "%s: %r, not %r" % (name, got, (want, dropped))
    finally:
        server.stdin.close()
        server.terminate()
        server.wait()
        control.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    print("conference scripts passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
