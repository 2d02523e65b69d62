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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all, png  # noqa: E402

DEADLINE = 90.0



def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-bubbles-", onair, signal_bin, zuna) as session:
        root, consoles = session.root, session.consoles
        one, two = session.console("one"), session.console("two")
        log_in_all(consoles)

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
        session.quit_all()
    print("bubbles session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
