#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports. The first sends a text with a smiley and a picture file to the second; the
second's "bubbles zunademo" shows both as bubbles, the picture downloaded (no spinner left); the
first's "bubbles zunademo2" shows its own bubbles turn delivered.

usage: bubbles_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from pty_console import DevServers  # noqa: E402
from two_consoles_session import Console, PASSWORDS, log_in_both, png, print_logs, tear_down  # noqa: E402

DEADLINE = 90.0



def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    root = tempfile.mkdtemp(prefix="zuna-bubbles-")
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs, consoles = [], []
    try:
        dev = DevServers(root, onair, signal_bin,
                         ["1001:zunademo:%s:Demo" % PASSWORDS[1001], "1002:zunademo2:%s:Demo Two" % PASSWORDS[1002]],
                         procs, users=[{"idx": 1001, "buddies": [1002]}, {"idx": 1002, "buddies": [1001]}],
                         extra_conf="attachment.port = {http_port}\n", deadline=DEADLINE)
        one = Console(zuna, os.path.join(root, "one"), dev.conf)
        consoles.append(one)
        two = Console(zuna, os.path.join(root, "two"), dev.conf)
        consoles.append(two)
        log_in_both(consoles)

        picture = os.path.join(root, "wide.png")
        with open(picture, "wb") as f:
            f.write(png(400, 100))
        one.ask("send zunademo2 hi :-)", lambda t: "> " in t, deadline=30)
        one.ask("sendfile zunademo2 " + picture, lambda t: "> " in t, deadline=30)

        # 400 x 100 is 80 high and 320 wide on a phone, cut to 220 x 55.
        text_in = re.compile(r"\n[^\n:]+: hi \[smiley sm01 18x18\]\r?\n")
        picture_in = re.compile(r"\n[^\n:]+: \[picture 220x55\]\r?\n")
        two.ask("bubbles zunademo",
                lambda t: text_in.search(t) and picture_in.search(t) and "downloading" not in t, deadline=120)
        one.ask("bubbles zunademo2",
                lambda t: "me: hi [smiley sm01 18x18] (delivered)" in t and "me: [picture 220x55] (delivered)" in t,
                deadline=120)
        for c in consoles:
            assert "hi :-)" not in c.log(), "a message text reached the log"
        for c in consoles:
            c.send("quit")
            c.expect(b"bye")
        print("bubbles session passed")
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        print_logs(root)
        return 1
    finally:
        tear_down(consoles, procs, root)


if __name__ == "__main__":
    sys.exit(main())
