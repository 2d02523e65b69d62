#!/usr/bin/env python3
"""The call screen between two people, each on a zuna console in a pseudo-terminal, through the
development servers and their SIP server (kamailio), all on free loopback ports; the second
console runs the tablet layout. Each program has a file sound card.

The first types "call zunademo2": its screen reads "Calling...", the second's "Incoming call" (or "Waiting for the invitation..." once its ready answer went)
with Answer and End. The second taps Answer: both screens show the talk time, and it rises with
the programs' clocks. The first taps End: both screens close, the first's conversation holds
"(COt)" with the duration, the second's "(ICc)". Then the first calls again and the second taps
End while it rings: the first shows "Line is busy", its card plays the busy tone (620 Hz) and the
second's conversation holds "(MdC)".

usage: call_screen_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import band_rms, calling_people, file_card, place_call, screen_shows, wav_seconds  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402

TALK_TIME = re.compile(r'Label #callStatus "(\d\d):(\d\d)"')


def talk_seconds(text):
    """The last talk time the screen shows, in seconds (None when it shows none)."""
    found = TALK_TIME.findall(text)
    if not found:
        return None
    minutes, seconds = found[-1]
    return int(minutes) * 60 + int(seconds)


def main() -> int:
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    with calling_people("zuna-call-screen-", zuna, signal_bin, onair, sip_cfg) as session:
        root, consoles = session.root, session.consoles
        one_card = os.path.join(root, "one-played.wav")
        one = session.console("one", file_card(440, one_card))
        two = session.console("two", file_card(1000, os.path.join(root, "two-played.wav")), tablet=True)
        log_in_all(consoles)

        def screen_closed(console):
            console.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)

        # A call, answered, talked and ended by the caller.
        place_call(session, one, two)
        two.send("tap Answer")
        first = {}
        for name, console in (("one", one), ("two", two)):
            first[name] = talk_seconds(console.ask("dump", lambda t: talk_seconds(t) is not None, deadline=60))
        # The talk time rises with the programs' clocks.
        for name, console in (("one", one), ("two", two)):
            later = console.ask("dump", lambda t, n=name: (talk_seconds(t) or 0) >= first[n] + 2, deadline=30)
            print("%s's talk time: %ds, then %ds" % (name, first[name], talk_seconds(later)))
        one.send("tap End")
        screen_closed(one)
        screen_closed(two)
        log_one = one.ask("messages zunademo2", lambda t: "(COt) Duration" in t, deadline=30)
        log_two = two.ask("messages zunademo", lambda t: "(ICc) Duration" in t, deadline=30)
        for text, marker in ((log_one, "(COt)"), (log_two, "(ICc)")):
            m = re.search(re.escape(marker) + r" Duration +(\d+):(\d\d)", text)
            assert m and int(m.group(1)) * 60 + int(m.group(2)) >= 2, "no duration in:\n" + text[-1500:]

        # A call the callee ends while it rings: busy at the caller, missed at the callee.
        one.ask("call zunademo2", lambda t: "call: calling 1002" in t, deadline=30)
        screen_shows(two, '"Answer"', '"End"')
        end = time.monotonic() + 60
        while two.log().count("zunademo is calling you") < 2:
            if time.monotonic() > end:
                raise AssertionError("the second call never reached the second's engine")
            for c in consoles:
                c.pump(0.2)
        rang = wav_seconds(one_card)
        two.send("tap End")
        screen_shows(one, '"Line is busy"', deadline=30)
        screen_closed(one)
        screen_closed(two)
        two.ask("messages zunademo", lambda t: "(MdC)" in t, deadline=30)
        # From the End on, the first's card played the busy tone: 620 Hz far above a band where no
        # sound of the call lies (1100-1300 Hz; the ring-back tone before it is 425 Hz).
        played = wav_seconds(one_card) - rang
        busy = band_rms(one_card, rang, played, 600, 640)
        quiet = band_rms(one_card, rang, played, 1100, 1300)
        print("first's card after the End: %.2f s, 600-640 Hz RMS %.4f, 1100-1300 Hz RMS %.4f" % (played, busy, quiet))
        assert busy > 0.02 and busy > 10 * quiet, \
            "the first's card played no busy tone (%.4f against %.4f in %.2f s)" % (busy, quiet, played)

        session.quit_all()
    print("call screen session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
