#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports. The first opens the newer chat page of the second
("page XDMsgPageViewController 1002"), types a text into its input bar and sends it with the
return key, then sends a file through the same page ("attach file", "pick"). The page shows both
rows at once; the second lists each once with "messages"; the first's rows end delivered.

usage: newer_chat_page_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from chat_page_session import PageConsole  # noqa: E402
from home_session import screen  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-newer-chat-", onair, signal_bin, zuna) as session:
        one, two = session.console("one", kind=PageConsole), session.console("two", kind=PageConsole)
        log_in_all(session.consoles)
        outside = os.path.join(session.root, "outside")
        os.makedirs(outside)
        notes = os.path.join(outside, "notes.pdf")
        with open(notes, "wb") as f:
            f.write(bytes(random.Random(5).randrange(256) for _ in range(20000)))

        one.send("page XDMsgPageViewController 1002")
        screen(one, lambda s: "#xdmsgpage.1002" in s and "#input" in s)
        one.send("type input hello from the newer page")
        one.send("return input")
        screen(one, lambda s: '"hello from the newer page"' in s)
        one.say("attach file", expect="file manager open")
        one.say("pick " + notes)
        screen(one, lambda s: s.count("XDMsgPageTableViewCell") == 2 and "19.00KB" in s)

        two.ask("messages 1001", lambda t: t.count("them> hello from the newer page") == 1
                and t.count("them> (PDF)") == 1, deadline=120)
        one.ask("messages 1002", lambda t: t.count("(delivered)") == 2 and "(pending)" not in t, deadline=120)
        session.quit_all()
    print("newer chat page: a text from its input bar and a file reached the other side")
    return 0


if __name__ == "__main__":
    sys.exit(main())
