#!/usr/bin/env python3
"""A call started from the chat page between two people, each on a zuna console in a
pseudo-terminal, through the development servers and their SIP server (kamailio), all on free
loopback ports; each program has a file sound card.

The first opens the chat with the second and taps the tool menu's Call: its call screen reads
"Calling...", the second's "Incoming call" or "Waiting for the invitation...". The second taps Answer, both show the talk time, the
first taps End: both screens close and the first's open chat page shows the call's log message
("(COt)" with the duration), the second's conversation holds "(ICc)".

usage: chat_page_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_screen_session import talk_seconds  # noqa: E402
from chat_page_walk_session import bubbles  # noqa: E402
from call_two_consoles_session import calling_people, file_card, place_call, screen_shows  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402


def main() -> int:
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    with calling_people("zuna-chat-call-", zuna, signal_bin, onair, sip_cfg) as session:
        root, consoles = session.root, session.consoles
        one = session.console("one", file_card(440, os.path.join(root, "one-played.wav")))
        two = session.console("two", file_card(1000, os.path.join(root, "two-played.wav")))
        log_in_all(consoles)

        def call_from_the_chat_page():
            """The call button of the chat page's tool menu."""
            one.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
            one.send("tap ToolMenu")
            screen_shows(one, '"Call"', deadline=20)
            one.send("tap Call")

        place_call(session, one, two, start=call_from_the_chat_page)
        two.send("tap Answer")
        for console in (one, two):
            console.ask("dump", lambda t: talk_seconds(t) is not None, deadline=60)
        one.send("tap End")
        # The call screen goes and the chat page is back, with the call's log message.
        one.ask("dump", lambda t: "DQCallingBoard" not in t and "Duration" in bubbles(t), deadline=60)
        two.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
        one.ask("messages zunademo2", lambda t: "(COt) Duration" in t, deadline=30)
        two.ask("messages zunademo", lambda t: "(ICc) Duration" in t, deadline=30)

        session.quit_all()
    print("chat page call passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
