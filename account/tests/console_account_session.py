#!/usr/bin/env python3
"""Two people at the zuna console against the development HTTP API server (HTTPS with its test
CA, started by the test on free loopback ports):

  1. sign-up: login screen, Sign up, the region picker (United States), Register, the profile page
     (a photo from the picture folder, the full name), Done, the main shell;
  2. password reset: login screen, Forgot password, Get code, the code read from the server's
     loopback control path, Next, the new password twice, then the login with the new password
     reaches the main shell.

usage: console_account_session.py <zuna> <onair_server.py> <englishRegionList.plist>
"""
import contextlib
import json
import os
import plistlib
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from pty_console import PtyProgram, run_session  # noqa: E402

# The program this test starts refuses name look-ups off loopback (its resolver guard).
os.environ["ZUNA_RESOLVER_GUARD"] = "1"

DEADLINE = 60.0


def png(width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def start_server(onair, state, users):
    log = os.path.join(state, "http.log")
    cmd = ["python3", onair, "--http-port", "0", "--https-port", "0", "--tls-dir", os.path.join(state, "tls"),
           "--files", os.path.join(state, "files"), "--watch-stdin"]
    for u in users:
        cmd += ["--user", u]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(log, "wb"))
    line = proc.stdout.readline().decode()
    if not line.startswith("READY"):
        proc.kill()
        raise AssertionError("the HTTP server did not start:\n" + open(log).read())
    fields = dict(kv.split("=", 1) for kv in line.split()[1:])
    return proc, int(fields["http"]), int(fields["https"]), fields["ca"]


def control(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
        return r.read().decode()


class Session(PtyProgram):
    def __init__(self, zuna, home, env):
        super().__init__([zuna], env, DEADLINE)

    def expect(self, text):
        data = text if isinstance(text, bytes) else text.encode()
        super().expect(data)
        # Later expectations look at what comes after this point.
        self.seen = self.seen[self.seen.index(data) + len(data):]


def environment(home, http_port, https_port, ca, pictures):
    conf = os.path.join(home, "zuna.conf")
    with open(conf, "w") as f:
        f.write("signalling.host.china = 127.0.0.1:1\nsignalling.host.international = 127.0.0.1:1\n")
        f.write("http.api.host = 127.0.0.1:%d\nhttp.api.tls.host = 127.0.0.1:%d\nhttp.ca.file = %s\n" % (http_port, https_port, ca))
        f.write("upnp.media.ports = off\n")  # no gateway search off this machine
    os.chmod(conf, 0o600)
    return dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8", LANGUAGE="",
                LC_ALL="", ZUNA_PHOTO_LIBRARY=pictures, no_proxy="127.0.0.1,localhost")


def region_row(plist_file, name):
    with open(plist_file, "rb") as f:
        entries = plistlib.load(f)
    keys = sorted({e[0][0].upper() for e in entries})
    key = name[0].upper()
    section = [e for e in entries if e[0][0].upper() == key]
    return keys.index(key), [e[0] for e in section].index(name)


@contextlib.contextmanager
def console(zuna, onair, root, name, users, pictures):
    """The HTTP server with |users| (its files in <root>/<name>-servers) and a console session on
    it (its home in <root>/<name>-home) showing the login screen: the session, its home and the
    server's HTTP port. Both are stopped at the end, also when a step fails."""
    state = os.path.join(root, name + "-servers")
    os.makedirs(state)
    server, http_port, https_port, ca = start_server(onair, state, users)
    try:
        home = os.path.join(root, name + "-home")
        os.makedirs(home)
        with Session(zuna, home, environment(home, http_port, https_port, ca, pictures)) as s:
            s.expect('[XDLoginViewController] "Log in"')
            s.expect("> ")
            yield s, home, http_port
    finally:
        server.kill()
        server.wait()


def sign_up(zuna, onair, regions, root):
    pictures = os.path.join(root, "pictures")
    os.makedirs(pictures)
    with open(os.path.join(pictures, "face.png"), "wb") as f:
        f.write(png(480, 320, (30, 120, 200)))
    with console(zuna, onair, root, "signup", [], pictures) as (s, home, http_port):
        s.send("tap signup")
        s.expect("XDRegisterViewController")
        s.send("tap regionButton")
        s.expect("XDRegionViewController")
        section, row = region_row(regions, "United States")
        s.send("row %d %d" % (section, row))
        s.expect('"United States"')
        s.send("type username 2125550123")
        s.send("type password abcd1234")
        s.send("type email me@zuna.example")
        s.send("tap done")
        s.expect("XDProfileViewController")
        s.send("tap photo")
        s.expect("Photo library")
        s.send("alert Photo library")
        s.expect("face.png")
        s.send("tap face.png")
        s.expect("editorUse")
        s.send("tap editorUse")
        s.expect("XDProfileViewController")
        photo = os.path.join(home, "Library", "inbox", "myPhoto.jpg")
        end = time.monotonic() + DEADLINE
        while not os.path.exists(photo) and time.monotonic() < end:
            time.sleep(0.05)
        assert os.path.exists(photo), "the profile photo was not written"
        s.send("type nickname Console User")
        s.send("tap done")
        s.expect("XDTabBarController")
        reqs = json.loads(control(http_port, "/_dev/requests"))
        paths = [(r["path"], r["scheme"]) for r in reqs]
        assert ("/onair/preregister_zuna.php", "https") in paths, paths
        assert ("/onair/register_zuna.php", "https") in paths, paths
        pre = [r for r in reqs if r["path"] == "/onair/preregister_zuna.php"][0]
        assert dict(pre["form"])["id"] == "+12125550123", pre
        s.quit()
    print("console sign-up session passed")


def reset_password(zuna, onair, root):
    with console(zuna, onair, root, "reset", ["1001:+12125550123:oldpass11:Demo"], root) as (s, home, http_port):
        s.send("tap forgetPassword")
        s.expect("XDForgetPasswordViewController")
        s.send("type username 2125550123")
        s.send("tap getCode")
        s.expect("验证码已发送")
        s.send("alert I know")
        code = control(http_port, "/_dev/sms?phone=" + urllib.parse.quote("+12125550123"))
        assert len(code) == 6 and code.isdigit(), code
        s.send("type codeTF " + code)
        s.send("tap done")
        s.expect("XDChangePasswordViewController")
        s.send("type password newpass22")
        s.send("type conformPassword newpass22")
        s.send("tap done")
        s.expect("修改成功")
        s.send("alert I know")
        s.expect("XDLoginViewController")
        s.send("type username 2125550123")
        s.send("type password newpass22")
        s.send("tap login")
        s.expect("XDTabBarController")
        log = os.path.join(home, "Library", "Caches", "zuna.log")
        text = open(log, errors="replace").read() if os.path.exists(log) else ""
        assert "newpass22" not in text and code not in text, "a secret in the log"
        s.quit()
    print("console password reset session passed")


def main():
    zuna, onair, regions = sys.argv[1], sys.argv[2], sys.argv[3]

    def both(root, stack):
        sign_up(zuna, onair, regions, root)
        reset_password(zuna, onair, root)
    return run_session("zuna-console-account-", both,
                       logs=[part + log for part in ("signup-", "reset-")
                             for log in ("servers/http.log", "home/Library/Caches/zuna.log")])


if __name__ == "__main__":
    sys.exit(main())
