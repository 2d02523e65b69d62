#!/usr/bin/env python3
"""A person at the zuna console on a tablet turns the device to landscape on the register entry
(the entry takes its landscape background), opens the sign-up board from it, turns the device to
landscape (the board takes its landscape background), taps Register (the button
flips while the check's popup shows), and sends a Facebook feed invitation through the login
stand-in. The development HTTP server is started here on free loopback ports."""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from pty_console import HttpDevServer, PtyProgram, console_env  # noqa: E402

DEADLINE = 60.0


def main() -> int:
    exe, server_py = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="zuna-tablet-board-")
    server = zuna = None
    try:
        server = HttpDevServer(server_py, home,
                               "signin.secret = %s\n" % os.urandom(24).hex()
                               + "location.source = none\n"
                               + "product.site.url = https://zuna.example.org/tablet-invite\n")
        zuna = PtyProgram([exe, "--tablet"], console_env(os.path.join(home, "tablet"), server.conf), DEADLINE)
        expect = zuna.expect

        def send(line: str) -> int:
            mark = len(zuna.seen)
            zuna.send(line)
            return mark

        expect(b"RegisterEntry")
        expect(b"Button #signup")
        expect(b"> ")
        log = re.search(rb"zuna: log in (\S+)", zuna.seen)
        if not log:
            raise AssertionError("no log file named")
        log_file = log.group(1).decode()

        # The entry itself takes its landscape background when the tablet is turned.
        mark = send("turn landscape-left")
        expect(b"(image=landscape_background)", mark)
        send("turn portrait")

        mark = send("tap signup")
        expect(b"[RegisterBoard]", mark)
        expect(b"(image=blankbackground)", mark)
        mark = send("turn landscape-left")
        expect(b"(image=landscape_background)", mark)
        mark = send("tap register")
        expect(b"(flip-from-bottom)", mark)
        at = zuna.seen.index(b"(flip-from-bottom)", mark)
        line_start = zuna.seen.rfind(b"\n", 0, at) + 1
        assert b"#register" in zuna.seen[line_start:at], zuna.seen[line_start:at + 20]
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
        code = zuna.wait_exit()
        assert code == 0, f"exit code {code}"
        print("console tablet board session passed")
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        if zuna:
            zuna.close()
        if server:
            server.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
