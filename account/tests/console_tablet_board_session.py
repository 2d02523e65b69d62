#!/usr/bin/env python3
"""A person at the zuna console on a tablet opens the sign-up board from the register entry, turns
the device to landscape (the board takes its landscape background), taps Register (the button
flips while the check's popup shows), and sends a Facebook feed invitation through the login
stand-in. The development HTTP server is started here on free loopback ports."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from pty_console import HttpDevServer, PtyProgram, console_env, run_session  # noqa: E402

DEADLINE = 60.0


def session(home, stack):
    exe, server_py = sys.argv[1], sys.argv[2]
    server = stack.enter_context(HttpDevServer(server_py, home,
                                               "signin.secret = %s\n" % os.urandom(24).hex()
                                               + "location.source = none\n"
                                               + "product.site.url = https://zuna.example.org/tablet-invite\n"))
    env = console_env(os.path.join(home, "tablet"), server.conf)
    zuna = stack.enter_context(PtyProgram([exe, "--tablet"], env, DEADLINE))
    expect, send = zuna.expect, zuna.send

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

    zuna.quit()
    print("console tablet board session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-tablet-board-", session))
