#!/usr/bin/env python3
"""A person at the zuna console signs up with the configured Google stand-in user against the
development HTTP server (started here on free loopback ports), reaches the profile board, reports
a position and opens the friend map, whose region and pins show in the screen dump."""
import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

DEADLINE = 60.0


def main() -> int:
    exe, server_py = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="zuna-signin-")
    server = subprocess.Popen(
        [sys.executable, server_py, "--http-port", "0", "--https-port", "0", "--tls-dir",
         os.path.join(home, "tls"), "--watch-stdin"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pid = fd = None
    try:
        ready = server.stdout.readline().decode()
        if not ready.startswith("READY"):
            raise AssertionError("the HTTP server did not start: %r" % ready)
        ports = dict(p.split("=", 1) for p in ready.split()[1:])
        conf = os.path.join(home, "zuna.conf")
        secret = os.urandom(24).hex()
        with open(conf, "w") as f:
            f.write("http.api.host = 127.0.0.1:%s\n" % ports["http"])
            f.write("http.api.tls.host = 127.0.0.1:%s\n" % ports["https"])
            f.write("http.ca.file = %s\n" % ports["ca"])
            f.write("signin.secret = %s\n" % secret)
            f.write("google.fake.user = 104920384756102938475,g@example.org\n")
            f.write("location.source = none\n")
        os.chmod(conf, 0o600)
        env = dict(os.environ, ZUNA_HOME=os.path.join(home, "phone"), LANG="en_US.UTF-8", ZUNA_CONFIG=conf)
        env.pop("http_proxy", None)
        env.pop("https_proxy", None)
        env["no_proxy"] = "127.0.0.1,localhost"
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(exe, [exe], env)
        seen = b""

        def expect(text: bytes, start: int = 0) -> int:
            nonlocal seen
            end = time.monotonic() + DEADLINE
            while text not in seen[start:]:
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"never saw {text!r}; the terminal showed:\n{seen[-4000:].decode(errors='replace')}")
                ready, _, _ = select.select([fd], [], [], left)
                if ready:
                    try:
                        chunk = os.read(fd, 65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        raise AssertionError(f"the program ended before {text!r}:\n{seen[-4000:].decode(errors='replace')}")
                    seen += chunk
            return seen.index(text, start)

        def send(line: str) -> int:
            mark = len(seen)
            os.write(fd, (line + "\n").encode())
            return mark

        expect(b"Button #googleLogin")
        expect(b"> ")
        mark = send("tap googleLogin")
        expect(b"[ProfileBoard]", mark)
        with urllib.request.urlopen("http://127.0.0.1:%s/_dev/requests" % ports["http"], timeout=10) as r:
            requests = json.loads(r.read())
        paths = [q["path"] for q in requests]
        assert paths[:2] == ["/onair/preregister_zuna.php", "/onair/register_zuna.php"], paths
        form = dict(requests[0]["form"])
        assert form["id"] == "gg" + format(104920384756102938475, "x"), form["id"]
        assert len(form["password"]) == 16, "the derived password has 16 characters"
        assert form["password"].encode() not in seen, "the password was shown"

        mark = send("fix 48.8584 2.2945")
        mark = send("map 2002")
        expect(b"[MapViewController]", mark)
        expect(b'Map "standard region ', mark)
        # My pin at the reported position (at the latest on the first 10 s tracking tick).
        expect(b'Pin "Me @ 48.858400,2.294500" (red)', mark)
        # The friend's default position (no agreement yet), in a green pin that drops in.
        expect(b'Pin " @ 33.41512', mark)
        expect(b'(green) (drops)', mark)
        send("quit")
        expect(b"bye")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                pid = None
                code = os.waitstatus_to_exitcode(status)
                assert code == 0, f"exit code {code}"
                break
            time.sleep(0.05)
        else:
            raise AssertionError("the program did not end after quit")

        # A tablet starts on the register entry; the same Google user signs in there and the
        # existing account is taken over (the server accepts the derived credential).
        env["ZUNA_HOME"] = os.path.join(home, "tablet")
        os.close(fd)
        fd = None
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(exe, [exe, "--tablet"], env)
        seen = b""
        expect(b"RegisterEntry")
        expect(b"Button #googleLogin")
        expect(b"> ")
        mark = send("tap googleLogin")
        expect(b"[ProfileBoard]", mark)
        with urllib.request.urlopen("http://127.0.0.1:%s/_dev/requests" % ports["http"], timeout=10) as r:
            paths = [q["path"] for q in json.loads(r.read())]
        assert paths[-2:] == ["/onair/preregister_zuna.php", "/onair/login_zuna_json.php"], paths
        send("quit")
        expect(b"bye")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                pid = None
                code = os.waitstatus_to_exitcode(status)
                assert code == 0, f"exit code {code}"
                print("console sign-in session passed")
                return 0
            time.sleep(0.05)
        raise AssertionError("the program did not end after quit")
    except AssertionError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        if pid:
            try:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            except OSError:
                pass
        if fd is not None:
            os.close(fd)
        server.stdin.close()
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
