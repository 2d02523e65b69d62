#!/usr/bin/env python3
"""A person at the zuna console on a tablet opens the sign-up board from the register entry, turns
the device to landscape (the board takes its landscape background), taps Register (the button
flips while the check's popup shows), and sends a Facebook feed invitation through the login
stand-in. The development HTTP server is started here on free loopback ports."""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

DEADLINE = 60.0


def main() -> int:
    exe, server_py = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="zuna-tablet-board-")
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
        with open(conf, "w") as f:
            f.write("http.api.host = 127.0.0.1:%s\n" % ports["http"])
            f.write("http.api.tls.host = 127.0.0.1:%s\n" % ports["https"])
            f.write("http.ca.file = %s\n" % ports["ca"])
            f.write("signin.secret = %s\n" % os.urandom(24).hex())
            f.write("location.source = none\n")
            f.write("product.site.url = https://zuna.example.org/tablet-invite\n")
        os.chmod(conf, 0o600)
        env = dict(os.environ, ZUNA_HOME=os.path.join(home, "tablet"), LANG="en_US.UTF-8", ZUNA_CONFIG=conf)
        env.pop("http_proxy", None)
        env.pop("https_proxy", None)
        env["no_proxy"] = "127.0.0.1,localhost"
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(exe, [exe, "--tablet"], env)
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

        expect(b"RegisterEntry")
        expect(b"Button #signup")
        expect(b"> ")
        log = re.search(rb"zuna: log in (\S+)", seen)
        if not log:
            raise AssertionError("no log file named")
        log_file = log.group(1).decode()

        mark = send("tap signup")
        expect(b"[RegisterBoard]", mark)
        expect(b"(image=blankbackground)", mark)
        mark = send("turn landscape-left")
        expect(b"(image=landscape_background)", mark)
        mark = send("tap register")
        at = expect(b"(flip-from-bottom)", mark)
        line_start = seen.rfind(b"\n", 0, at) + 1
        assert b"#register" in seen[line_start:at], seen[line_start:at + 20]
        expect(b"The e-mail address is not valid.", mark)

        send("fb-invite")
        end = time.monotonic() + DEADLINE
        text = ""
        while time.monotonic() < end:
            with open(log_file, errors="replace") as f:
                text = f.read()
            if "FB-Complete" in text:
                break
            time.sleep(0.05)
        else:
            raise AssertionError("the feed dialog never completed; log:\n" + text[-3000:])
        assert "FB-LoginSuccess" in text, text[-3000:]

        send("quit")
        expect(b"bye")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                pid = None
                code = os.waitstatus_to_exitcode(status)
                assert code == 0, f"exit code {code}"
                print("console tablet board session passed")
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
