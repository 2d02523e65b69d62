#!/usr/bin/env python3
"""A conference started from the call tab: three zuna consoles in pseudo-terminals (1001 hosts,
1002 and 1003 are invited; their file cards capture 440, 550 and 660 Hz and record what they
play) and a phone number that nobody registered, through the development servers, kamailio
(with its gateway route), the conference server and the phone network behind the gateway
(devserver/gateway: baresip answering, sending 1000 Hz, recording), in a network namespace of the
test's own.

The host opens MultiCall, taps "video Conferencing", ticks both friends and the phone's entry in
its address book and taps Go: the friends are invited and answer on their call screens, the
conference server dials the phone leg, which kamailio hands to the phone network as a paid call
of the host. The host's roster lists four items by name; each card holds the other three tones,
the phone's recording the three friends' ones. The host throws the phone leg out: the next
member-list update shows three, the phone network's call closes and the host is charged its
started minutes at the number's rate. The host hangs up: one "hangup.php" per channel.

usage: call_tab_conference_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                      <zuna-conference-server> <phone_gateway.py>
"""
import math
import os
import re
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import screen_shows, wav_seconds  # noqa: E402
from conference_call_session import ConferenceSetting, assert_hears, pump_until, wait_played  # noqa: E402
from paid_phone_call_session import control  # noqa: E402
from pty_console import credit_read, in_own_network, requests  # noqa: E402

DEADLINE = 120.0
SIP_UDP = 5060
PHONE = "+12025550104"
PHONE_NAME = "Phone Line"
TONES = {"one": 440, "two": 550, "three": 660}
PHONE_TONE = 1000  # the phone network's tone
US_RATE = 0.005  # the development rate table's per-minute rate of +1 numbers, every call class
ROOM = "10070001001"


def recorded_frames(path):
    """The frames a WAV file's header counts (none until its writer has closed it)."""
    with wave.open(path, "rb") as w:
        return w.getnframes()


def once(console, line, answer):
    """Types |line| once (it changes something) and waits for |answer|."""
    mark = console.send(line)
    console.expect(answer, mark, deadline=30)


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, sip_cfg, conference_bin, gateway = sys.argv[1:7]
    setting = ConferenceSetting("zuna-calltab-", zuna, signal_bin, onair, PHONE)
    session = setting.session
    try:
        with session:
            consoles = session.consoles
            conference_log = setting.start_servers(sip_cfg, conference_bin, gateway)
            http = session.dev.http_port
            control(http, "/_dev/gateway", {"ring_delay": 1})
            phone_user = "00" + PHONE[1:]
            cards = setting.three_consoles(TONES)
            one, two, three = consoles
            # The phone's number in the host's address book; its credit read (numbers need one).
            once(one, "contact-add %s %s" % (PHONE_NAME, PHONE), b"added " + PHONE_NAME.encode())
            one.ask("contacts-access allow", lambda t: "access:" in t)
            pump_until(consoles, lambda: credit_read(one.home), 60,
                       lambda: "the host never had its credit")

            # MultiCall → video Conferencing → both friends and the phone's entry → Go.
            one.ask("tab MultiCall", lambda t: "conferenceBtn" in t)
            one.send("tap conferenceBtn")
            screen_shows(one, "[MQUserPickUpBoard]", deadline=30)
            # The first address-book row explains once how numbers join.
            screen_shows(one, "[AlertController]", deadline=20)
            one.send("alert OK")
            for who in ("1002", "1003"):
                once(one, "pickup tick " + who, b"pickup: Picked")
            once(one, "pickup segment 1", b"pickup: segment 1")
            once(one, "pickup tick " + PHONE, b"pickup: Picked")
            one.ask("pickup", lambda t: "Picked: 3" in t, deadline=20)
            once(one, "pickup go", b"pickup: go")
            for invited in (two, three):
                screen_shows(invited, '"Answer"', deadline=90)
                invited.send("tap Answer")
            log = lambda: open(conference_log).read()  # noqa: E731
            pump_until(consoles, lambda: log().count("JOINED room=%s member=" % ROOM) >= 3 and
                       "JOINED room=%s phone=%s" % (ROOM, phone_user) in log(), 120,
                       lambda: "the four never were in the room together")
            joined = {n: wav_seconds(p) for n, p in cards.items()}
            wait_played(cards, joined, 3.0, consoles)
            for name, own in TONES.items():
                others = [hz for n, hz in TONES.items() if n != name] + [PHONE_TONE]
                assert_hears(name, cards[name], joined[name] + 1.5, others, own)

            # The roster: four items by name (its member list comes every 10 s).
            said = one.ask("roster", lambda t: "roster: 4 items" in t, deadline=60)
            for name in ("Demo Two", "Demo Three", PHONE_NAME):
                assert name in said, said
            # The phone leg is the last item: thrown out, the next update shows three.
            once(one, "roster kick 3", b"roster: kicked item 3")
            one.ask("roster", lambda t: "roster: 3 items" in t, deadline=60)
            leg = re.search(r"JOINED room=%s phone=%s uuid=(\S+)" % (ROOM, phone_user), log()).group(1)
            pump_until(consoles, lambda: "LEFT room=%s uuid=%s" % (ROOM, leg) in log(), 60,
                       lambda: "the phone leg never left the room")
            pump_until(consoles, lambda: "CALL_CLOSED" in open(setting.phone_log).read(), 30,
                       lambda: "the phone network's call outlived the kick")
            # The host paid for the leg: its started minutes at the number's rate, once.
            calls = lambda: control(http, "/_dev/calls")  # noqa: E731
            pump_until(consoles, lambda: calls() and calls()[0]["charged"] is not None, 30,
                       lambda: "the phone leg was never charged: %r" % calls())
            leg_calls = calls()
            assert len(leg_calls) == 1, leg_calls
            paid = leg_calls[0]
            assert paid["caller"] == 1001 and paid["number"] == PHONE and paid["refused"] == "", paid
            want = US_RATE * max(1, math.ceil(paid["seconds"] / 60))
            assert paid["seconds"] >= 3 and abs(float(paid["charged"]) - want) < 1e-9, paid
            # What the phone heard up to the kick: the three friends' tones, not a quiet line.
            folder = os.path.join(setting.phone_dir, "recordings")
            heard = [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith("-dec.wav")]
            assert len(heard) == 1, heard
            pump_until(consoles, lambda: recorded_frames(heard[0]) > 0, 30,
                       lambda: "the phone's recording was never closed")
            assert_hears("the phone", heard[0], wav_seconds(heard[0]) - 2.5, list(TONES.values()), PHONE_TONE)

            # Hanging up: one hangup.php per channel left in the room.
            before = sum(1 for r in requests(session.dev.http_port) if r["path"].endswith("/hangup.php"))
            one.send("tap End")
            for console in consoles:
                console.ask("dump", lambda t: "DQCallingBoard" not in t and "XDTabBarController" in t, deadline=60)
            pump_until(consoles, lambda: sum(1 for r in requests(session.dev.http_port)
                                             if r["path"].endswith("/hangup.php")) - before >= 3, 30,
                       lambda: "no hangup.php per channel")
            assert sum(1 for r in requests(session.dev.http_port) if r["path"].endswith("/hangup.php")) - before == 3
            session.quit_all()
    finally:
        setting.close()
    print("conference from the call tab passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
