#!/usr/bin/env python3
"""The pan pad of a video call between consoles, through the development servers and their SIP
server on free loopback ports, the signalling server logging every text it receives.

B claims to be A's guard device before A asked: A keeps no guard. A sends "GUARD", B answers
"I am your GUARD": now B is A's guard. A calls B with video and B answers; A's pad button opens
the pad at once, without asking B. In portrait the left arrow sends B "right" and the up arrow
nothing; each release inside sends "stop02" half a second or more later, a finger slid off sends
no stop. A turns the phone to landscape-left: the up arrow sends "right", the left arrow nothing.
B withdraws as guard; A's button now asks B first. C's forged accept leaves the pad hidden; B's
accept shows it and A stores B in "Agree".

usage: pan_pad_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
import two_consoles_session  # noqa: E402
from call_two_consoles_session import calling_people, screen_shows  # noqa: E402
from home_guard_session import relayed_commands  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402

C_PASSWORD = "console-pw-three-pad-71c2"


class Relay:
    """The "videoPtz" commands the signalling server received from A (1001) for B (1002)."""

    def __init__(self, path):
        self.path = path

    def commands(self):
        """[(seconds of the day, dictionary)] in the order received."""
        return [(at, d) for at, _, d in relayed_commands(self.path, 1001, 1002, "videoPtz")]

    def words(self):
        return [d.get("direction") or d.get("msg") for _, d in self.commands()]

    def wait(self, consoles, count, why):
        """Pumps the consoles until |count| commands arrived; their words."""
        end = time.monotonic() + 60
        while len(self.commands()) < count:
            if time.monotonic() > end:
                raise AssertionError("%s: the server got only %r" % (why, self.words()))
            for c in consoles:
                c.pump(0.1)
        return self.words()


def pad_state(console):
    """(pad shown, agree) from the console's video state."""
    said = console.ask("video-state", lambda t: re.search(r"; pad (shown|hidden).*; agree (\d+)", t), deadline=20)
    m = re.findall(r"; pad (shown|hidden).*; agree (\d+)", said)[-1]
    return m[0] == "shown", int(m[1])


def main() -> int:
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    two_consoles_session.PASSWORDS[1003] = C_PASSWORD
    users = [{"idx": 1003, "id": "zunademo3", "password": C_PASSWORD, "nickname": "Demo Three"},
             {"idx": 1001, "buddies": [1002, 1003]}, {"idx": 1002, "buddies": [1001]},
             {"idx": 1003, "buddies": [1001]}]
    with calling_people("zuna-pan-pad-", zuna, signal_bin, onair, sip_cfg, users=users,
                        signal_args=["--debug-texts"]) as session:
        relay = Relay(os.path.join(session.dev.state, "signal.log"))
        a = session.console("one")
        b = session.console("two")
        c = session.console("three")
        consoles = [a, b, c]
        log_in_all([a, b, c])

        # A guard claim A never asked for is ignored.
        b.send("send 1001 I am your GUARD")
        end = time.monotonic() + 60
        while "guard claim from 1002 without a home-guard command of ours; ignored" not in a.log():
            if time.monotonic() > end:
                raise AssertionError("A never got B's unasked guard claim")
            a.pump(0.2)
        a.ask("guard", lambda t: "no guard of mine" in t)
        # Asked for, it makes B A's guard.
        a.send("send 1002 GUARD")
        b.ask("messages 1001", lambda t: "them> GUARD" in t, deadline=60)
        b.send("send 1001 I am your GUARD")
        a.ask("guard", lambda t: "my guard 1002" in t, deadline=60)

        a.ask("videocall zunademo2", lambda t: "videocall: calling 1002" in t, deadline=30)
        try:
            screen_shows(b, '"Answer"')
        except AssertionError:
            raise AssertionError("the video call never reached B; SIP server log:\n%s"
                                 % open(session.kamailio_log.name, errors="replace").read()[-3000:])
        b.send("tap Answer")
        screen_shows(a, "#ptzControl")

        # The guard device's pad opens unasked.
        a.send("tap ptzControl")
        shown, agree = pad_state(a)
        assert shown and agree == 0, (shown, agree)
        assert relay.words() == [], relay.words()

        # Portrait: left pans right, up pans nothing; each release inside stops.
        a.send("press ptzLeft")
        assert relay.wait(consoles, 1, "left in portrait") == ["right"]
        a.send("release ptzLeft")
        assert relay.wait(consoles, 2, "left released") == ["right", "stop02"]
        a.send("press ptzUp")
        a.send("release ptzUp")
        assert relay.wait(consoles, 3, "up in portrait") == ["right", "stop02", "stop02"]
        # Slid off: no stop. The centre's stop after it is the only new one.
        a.send("press ptzLeft")
        a.send("release ptzLeft outside")
        a.send("press ptzCentre")
        a.send("release ptzCentre")
        words = relay.wait(consoles, 5, "slide-off, then the centre")
        assert words == ["right", "stop02", "stop02", "right", "stop02"], words

        # Turned to landscape-left: up pans right, left nothing.
        a.send("turn landscape-left")
        a.ask("video-state", lambda t: "; orientation 4;" in t, deadline=20)
        a.send("press ptzLeft")
        a.send("release ptzLeft")
        relay.wait(consoles, 6, "left released, turned")
        a.send("press ptzUp")
        words = relay.wait(consoles, 7, "up, turned")
        assert words[5:] == ["stop02", "right"], words
        a.send("release ptzUp")
        relay.wait(consoles, 8, "up released")
        # Every stop came 0.5 s or more after the press before its release.
        cmds = relay.commands()
        for i, (t, d) in enumerate(cmds):
            if d.get("direction") == "stop02" and i > 0:
                gap = (t - cmds[i - 1][0]) % 86400
                assert gap >= 0.5, "a stop %.3f s after the command before it" % gap

        # B withdraws as guard: the button hides the pad, then asks B.
        b.send("send 1001 I am NOT your GUARD")
        a.ask("guard", lambda t: "no guard of mine" in t, deadline=60)
        a.send("tap ptzControl")
        assert pad_state(a) == (False, 0)
        a.send("tap ptzControl")
        assert relay.wait(consoles, 9, "the request")[-1] == "request"
        assert pad_state(a) == (False, 0)
        # C's forged accept is ignored; B's shows the pad and is remembered.
        c.ask("ptz-answer 1001 accept", lambda t: "ptz-answer: accept sent to 1001" in t, deadline=10)
        end = time.monotonic() + 60
        while "pan-pad answer from 1003 ignored" not in a.log():
            if time.monotonic() > end:
                raise AssertionError("A never got C's accept")
            for x in consoles:
                x.pump(0.2)
        assert pad_state(a) == (False, 0)
        b.ask("ptz-answer zunademo accept", lambda t: "ptz-answer: accept sent to 1001" in t, deadline=10)
        a.ask("video-state", lambda t: "; pad shown" in t and "; agree 1002" in t, deadline=30)
        print("pan pad: %s" % relay.words())

        a.send("tap over")
        for x in (a, b):
            x.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
        session.quit_all()
    print("pan pad session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
