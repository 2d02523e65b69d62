#!/usr/bin/env python3
"""A conference started from the call tab: three zuna consoles in pseudo-terminals (1001 hosts,
1002 and 1003 are invited; their file cards capture 440, 550 and 660 Hz and record what they
play) and a phone (a zuna-core registered under the number, sending 1000 Hz), through the
development servers, kamailio and the conference server, in a network namespace of the test's own.

The host opens MultiCall, taps "video Conferencing", ticks both friends and the phone's entry in
its address book and taps Go: the friends are invited and answer on their call screens, the
conference server dials the phone leg. The host's roster lists four items by name; each card
holds the other three tones. The host throws the phone leg out: the next member-list update
shows three, and the phone's call ends. The host hangs up: one "hangup.php" per channel.

usage: call_tab_conference_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                      <zuna-conference-server> <zuna-core>
"""
import os
import re
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import file_card, screen_shows, wav_seconds  # noqa: E402
from conference_call_session import ConferenceSetting, assert_hears, pump_until, wait_played  # noqa: E402
from console_sip_session import free_port  # noqa: E402
from pty_console import die_with_test, in_own_network, requests  # noqa: E402
from two_consoles_session import log_in_both, login  # noqa: E402

DEADLINE = 120.0
SIP_UDP = 5060
PHONE = "+12025550104"
PHONE_NAME = "Phone Line"
TONES = {"one": 440, "two": 550, "three": 660}
PHONE_TONE = 1000
ROOM = "10070001001"


def once(console, line, answer):
    """Types |line| once (it changes something) and waits for |answer|."""
    mark = console.send(line)
    console.expect(answer, mark, deadline=30)


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, sip_cfg, conference_bin, core_bin = sys.argv[1:7]
    setting = ConferenceSetting("zuna-calltab-", zuna, signal_bin, onair, PHONE)
    session, phone_password = setting.session, setting.phone_password
    try:
        with session:
            root, consoles, procs = session.root, session.consoles, session.procs
            conference_log = setting.start_servers(sip_cfg, conference_bin)

            # The phone: registered under the number, sending 1000 Hz, recording what it hears.
            tone = os.path.join(root, "phone-tone.wav")
            subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "150", "sine",
                            str(PHONE_TONE)], check=True, timeout=60)
            phone_heard = os.path.join(root, "phone-played.wav")
            phone_log = open(os.path.join(root, "phone.log"), "wb")
            phone_user = "00" + PHONE[1:]
            phone = subprocess.Popen(
                [core_bin, "answer", "--sip-port", str(free_port(socket.SOCK_DGRAM)),
                 "--proxy", "sip:127.0.0.1:%d" % SIP_UDP, "--identity", "sip:%s@127.0.0.1" % phone_user,
                 "--play", tone, "--record", phone_heard, "--codec", "PCMU", "--timeout", "200", "--duration", "200"],
                stdin=subprocess.PIPE, stdout=phone_log, stderr=subprocess.STDOUT, preexec_fn=die_with_test,
                env=dict(os.environ, ZUNA_SIP_PASSWORD=phone_password))
            procs.append(phone)

            cards = {}
            for name, hz in TONES.items():
                cards[name] = os.path.join(root, name + "-played.wav")
                session.console(name, file_card(hz, cards[name]))
            one, two, three = consoles
            log_in_both(consoles[:2])
            login(three, "zunademo3", 1003)
            pump_until([three], lambda: "TovoServer Login Successfully" in three.log(), 180,
                       lambda: "the third's channel never logged in")
            pump_until(consoles, lambda: "registration: registered" in open(phone_log.name, errors="replace").read(),
                       60, lambda: "the phone did not register:\n" + open(phone_log.name).read())
            # The phone's number in the host's address book; its credit read (numbers need one).
            once(one, "contact-add %s %s" % (PHONE_NAME, PHONE), b"added " + PHONE_NAME.encode())
            one.ask("contacts-access allow", lambda t: "access:" in t)
            pump_until(consoles, lambda: any(r["path"].endswith("/getfreetrialcredit.php")
                                             for r in requests(session.dev.http_port)), 60,
                       lambda: "the host never asked for its credit")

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
            try:
                phone.wait(timeout=30)
            except subprocess.TimeoutExpired:
                raise AssertionError("the phone's call outlived the kick")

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
