#!/usr/bin/env python3
"""A long listing on the console, against the development servers (started by the test on free
loopback ports): after texts of about 100 KB in all, "messages <user>" prints every one of them
in full, and the console still answers "help" afterwards.

usage: console_long_output.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import re
import sys

from pty_console import DevServers, PtyProgram, console_env, log_in, process_list, run_session

DEADLINE = 60.0
PASSWORD = "console-pw-7c12"
TEXTS = 34
LOGS = ("devservers/http.log", "devservers/signal.log", "one/Library/Caches/zuna.log")


def text(i):
    """The i-th text: about 3200 characters, no piece of it in another text."""
    return "t%02d:" % i + " ".join("%02d-%04d" % (i, k) for k in range(400))


def session(root, stack):
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    procs = process_list(stack)
    dev = DevServers(root, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     users=[{"idx": 1002, "id": "annlee", "password": "x-1002", "nickname": "Ann Lee"},
                            {"idx": 1001, "buddies": [1002]}],
                     deadline=DEADLINE)
    one = stack.enter_context(PtyProgram([zuna], console_env(os.path.join(root, "one"), dev.conf), DEADLINE))
    log_in(one, "zunademo", PASSWORD)

    sent = [text(i) for i in range(TEXTS)]
    assert sum(len(t) for t in sent) > 100 * 1024
    for t in sent:
        mark = one.send("send 1002 " + t)
        # The echo of the typed line, then the prompt again: the text is stored.
        one.expect(b"> ", since=mark + len(t))

    # Each stored row is printed as "me> <row> (<state>)"; the rows of one text join back into it.
    mark = one.send("messages 1002")
    last = sent[-1][-40:].encode()
    one.expect(last, since=mark + 20, deadline=DEADLINE)
    mark_help = one.send("help")
    one.expect(b"quit                 leave", since=mark_help)
    listing = one.seen[mark:mark_help].decode(errors="replace").replace("\r\n", "\n")
    rows = re.findall(r"^me> (.*) \((?:pending|delivered|failed)\)$", listing, re.M)
    joined = "".join(rows)
    assert joined == "".join(sent), "the listing lost or changed text: %d of %d characters; its end:\n%s" % (
        len(joined), len("".join(sent)), listing[-2000:])
    one.quit()
    print("console long output passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-long-", session, LOGS))
