#!/usr/bin/env python3
"""A person's session with the zuna program in a pseudo-terminal: it starts, shows the login
screen, takes a few commands and quits."""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

DEADLINE = 30.0


def main() -> int:
    exe = sys.argv[1]
    home = tempfile.mkdtemp(prefix="zuna-console-")
    env = dict(os.environ, ZUNA_HOME=home, LANG="en_US.UTF-8")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(exe, [exe], env)
    seen = b""

    def expect(text: bytes) -> None:
        nonlocal seen
        end = time.monotonic() + DEADLINE
        while text not in seen:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"never saw {text!r}; the terminal showed:\n{seen.decode(errors='replace')}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"the program ended before {text!r}:\n{seen.decode(errors='replace')}")
                seen += chunk

    def send(line: str) -> None:
        os.write(fd, (line + "\n").encode())

    try:
        expect(b"[XDLoginViewController] \"Log in\"")
        expect(b"TextField #username (placeholder=\"Username or phone number\")")
        expect(b"> ")
        mark = len(seen)
        send("type username ana")
        expect(b"TextField #username \"ana\"")
        send("type password secret")
        expect(b"#password \"\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\"")
        assert b"secret" not in seen[mark:].replace(b"type password secret", b""), "the password was shown"
        send("tap nothing-like-this")
        expect(b"could not tap")
        send("quit")
        expect(b"bye")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                code = os.waitstatus_to_exitcode(status)
                assert code == 0, f"exit code {code}"
                print("console session passed")
                return 0
            time.sleep(0.05)
        raise AssertionError("the program did not end after quit")
    except AssertionError as e:
        print(e, file=sys.stderr)
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass
        return 1
    finally:
        os.close(fd)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
