#!/usr/bin/env python3
"""A paid call to a telephone number, end to end: the development servers, their SIP server
(kamailio with its gateway route) and the phone network behind it (baresip, devserver/gateway),
all on free loopback ports of a network namespace of the test's own; the zuna program on a file sound card that captures a 440 Hz tone and
writes what it plays into a WAV file, the phone sending 1000 Hz and recording each call.

The demo user opens the dial pad with the MultiCall tab's Global Call, keys a London number and calls: the phone rings, answers, and both
talk for five seconds; then the user ends the call. sox finds the phone's tone in what the program
played and the program's tone in what the phone heard; the server charged one started minute at
the London rate (0.006) once, and the call log's row shows that cost. With the server's credit
then under one minute, the next call is refused by the gateway (402) and costs nothing; once the
program has read that credit, its dial pad refuses the call itself and no INVITE goes out; so it
does with a stored 0.019, which the server would take for three minutes (NotEnoughCredit).

usage: paid_phone_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                  <phone_gateway.py>
"""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from call_two_consoles_session import file_card, rough_frequency, screen_shows, wav_seconds  # noqa: E402
from console_sip_session import free_port, start_kamailio  # noqa: E402
from pty_console import (DevServers, PtyProgram, free_credit_answered, in_own_network, log_in,  # noqa: E402
                         process_list, run_session, start_ready)

DEADLINE = 90.0
PASSWORD = "paid-phone-pw-61c"
LONDON = "2079460958"
DIALLED = "+44" + LONDON


def control(http_port, path, data=None):
    """A /_dev/ control of the development HTTP API, its JSON answer."""
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (http_port, path),
                                 data=json.dumps(data or {}).encode(), method="POST")
    with urllib.request.urlopen(req, timeout=10) as reply:
        return json.loads(reply.read().decode())


def wait_until(what, check, pump, deadline=DEADLINE):
    """Pumps the program until |check|() gives a true value, and returns it."""
    end = time.monotonic() + deadline
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("%s never happened" % what)
        pump(0.2)


def whole_screen(t):
    """The last whole screen dump in the console's output |t|, or ""."""
    dump = t.split("---- screen ----")[-1]
    return dump if "---- screen ----" in t and "\n----------------" in dump else ""


def call_log_shows(zuna, what, check):
    """Opens the call log ("history") until its screen passes |check|, and returns that screen."""
    shown = [""]

    def seen():
        mark = zuna.send("history")
        zuna.expect(b"[CRHistoryController]", mark)
        shown[0] = zuna.ask("dump", lambda t: "[CRHistoryController]" in t)
        zuna.send("back")
        return check(shown[0])

    try:
        wait_until(what + " in the call log", seen, zuna.pump)
    except AssertionError:
        raise AssertionError("the call log never showed %s:\n%s" % (what, shown[0]))
    return shown[0]


def call_screen_closed(zuna):
    """Returns once a whole screen dump shows no call screen."""
    zuna.ask("dump", lambda t: whole_screen(t) and "DQCallingBoard" not in whole_screen(t), deadline=DEADLINE)


def key_number(zuna, digits):
    for digit in digits:
        zuna.send("tap num%sBtn" % digit)
    zuna.ask("settle", lambda t: digits in t)


def call_london(zuna):
    """On the open dial pad: the United Kingdom, the London number, Call."""
    mark = zuna.send("tap country2Btn")
    zuna.expect(b"[MQCountryController]", mark)
    mark = zuna.send("row 0 70")
    zuna.expect(b"Country: UNITED KINGDOM", mark)
    key_number(zuna, LONDON)
    zuna.send("tap callBtn")


def start_paid_call_stack(home, stack, zuna_args=(), tablet=False):
    """The development servers, the phone network and the SIP server that routes numbers to it,
    then the program (with |zuna_args|; |tablet|: its tablet shell) logged in as the demo user;
    (the program, the servers, the phone's folder, the SIP server's log, the card's recording)."""
    zuna_exe, signal_bin, onair, sip_cfg, gateway = sys.argv[1:6]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    played = os.path.join(home, "played.wav")
    dev = DevServers(home, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     extra_conf="demo.account = zunademo\n" + file_card(440, played), deadline=DEADLINE,
                     onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp])
    # The phone network, then the SIP server that routes numbers to it.
    phone_dir = os.path.join(home, "phone")
    phone_sip = "127.0.0.1:%d" % free_port(socket.SOCK_DGRAM)
    phone, _ = start_ready(["python3", gateway, "--sip", phone_sip, "--api", "http://127.0.0.1:%d" % dev.http_port,
                            "--dir", phone_dir], os.path.join(home, "phone.log"), DEADLINE)
    procs.append(phone)
    kamailio_log = start_kamailio(dev, procs, sip_cfg, udp, tls, DEADLINE,
                                  defines=['PHONE_URI="sip:phone@%s"' % phone_sip,
                                           'GATEWAY_API="http://127.0.0.1:%d"' % dev.http_port])
    control(dev.http_port, "/_dev/gateway", {"ring_delay": 1})

    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=dev.conf, LANG="en_US.UTF-8")
    zuna = stack.enter_context(PtyProgram([zuna_exe] + list(zuna_args), env, DEADLINE))
    if tablet:
        log_in(zuna, "zunademo", PASSWORD, b"RightTabBarViewController", b"[RegisterEntry]")
    else:
        log_in(zuna, "zunademo", PASSWORD)
    return zuna, dev, phone_dir, kamailio_log, played


def session(home, stack):
    zuna, dev, phone_dir, kamailio_log, played = start_paid_call_stack(home, stack)
    # The first login's free credit is in before the credit is taken as the starting one.
    wait_until("the free credit", lambda: free_credit_answered(home), zuna.pump)
    before = control(dev.http_port, "/_dev/credit")

    def calls():
        return control(dev.http_port, "/_dev/calls")

    def recordings(kind):
        folder = os.path.join(phone_dir, "recordings")
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith("-%s.wav" % kind))

    # The program has read its credit (the purchase page shows it, re-read).
    mark = zuna.send("purchase")
    zuna.expect(b"Credit: $%.3f" % float(before.get("1001", "5.00000")), mark)
    zuna.send("back")
    # The MultiCall tab's Global Call: the dial pad; the United Kingdom, a London number, Call.
    mark = zuna.send("tab MultiCall")
    zuna.expect(b"globalCallBtn", mark)
    mark = zuna.send("tap globalCallBtn")
    zuna.expect(b"[MQCallController]", mark)
    call_london(zuna)
    try:
        screen_shows(zuna, "DQCallingBoard", '"00:0', deadline=DEADLINE)
    except AssertionError:
        raise AssertionError("the phone never answered; the screen:\n%s\nSIP server log:\n%s\nphone:\n%s" % (
            zuna.shown(), open(kamailio_log.name, errors="replace").read()[-3000:],
            open(os.path.join(home, "phone.log"), errors="replace").read()[-2000:]))
    first = calls()
    assert len(first) == 1 and first[0]["number"] == DIALLED and first[0]["caller"] == 1001, first
    assert first[0]["refused"] == "" and first[0]["minutes"] > 0, first

    # Five seconds of talk, counted in what the program's card played.
    answered = wav_seconds(played)
    wait_until("five seconds of talk", lambda: wav_seconds(played) >= answered + 5.0, zuna.pump)
    heard = recordings("dec")
    assert len(heard) == 1, heard
    zuna.send("tap End")
    call_screen_closed(zuna)

    # Each side heard the other: the phone's 1000 Hz in the program's card (sox reads a clean
    # 1000 Hz tone as about 974 Hz), the program's 440 Hz in the phone's recording; the tones are
    # more than an octave apart.
    got = rough_frequency(played, answered + 1.0, 2.0)
    assert abs(got - 1000) <= 50, "the program played %.0f Hz, not the phone's 1000 Hz" % got
    # The phone records what it decodes, in stereo: one channel, as sox reads a tone in mono.
    heard_mono = os.path.join(home, "heard-mono.wav")
    subprocess.run(["sox", heard[0], heard_mono, "remix", "1"], check=True, timeout=60)
    got = rough_frequency(heard_mono, 2.0, 2.0)
    assert abs(got - 440) <= 22, "the phone heard %.0f Hz, not the program's 440 Hz" % got

    # One started minute at the London fixed rate, charged once.
    charged = wait_until("the charge", lambda: calls()[0]["charged"], zuna.pump)
    assert charged == "0.006", calls()
    talk = calls()[0]["seconds"]
    assert 5 <= talk < 60, calls()
    after = control(dev.http_port, "/_dev/credit")
    want = "%.5f" % (float(before.get("1001", "5.00000")) - 0.006)
    assert after["1001"] == want, (before, after)
    # The call log's row: the number (grouped with a no-break space) and the cost the credit
    # dropped by.
    call_log_shows(zuna, "the call's cost", lambda t: "+44\u00a0" + LONDON in t and "USD $0.006" in t)

    # A credit under one minute at the server: the gateway refuses the call, nothing is charged.
    control(dev.http_port, "/_dev/credit", {"idx": 1001, "credit": "0.005"})
    mark = zuna.send("dialpad")
    zuna.expect(b"[MQCallController]", mark)
    call_london(zuna)
    refused = wait_until("the gateway's refusal", lambda: len(calls()) == 2 and calls()[1], zuna.pump)
    assert refused["refused"] == "402" and refused["minutes"] == 0 and refused["charged"] is None, refused
    call_screen_closed(zuna)
    assert control(dev.http_port, "/_dev/credit")["1001"] == "0.00500"

    def pad_refuses(shown):
        """The program has read the server's credit (the purchase page shows |shown|, once the
        answer is in); its pad then refuses the London call with NotEnoughCredit, and no INVITE
        goes out."""
        zuna.send("purchase")
        zuna.ask("dump", lambda t: "Credit: $" + shown in whole_screen(t), deadline=DEADLINE)
        mark = zuna.send("dialpad")
        zuna.expect(b"[MQCallController]", mark)
        key_number(zuna, LONDON)
        mark = zuna.send("tap callBtn")
        zuna.expect(b"Your credit is too low for a call. Please buy more credit.", mark)
        assert len(calls()) == 2, calls()

    # The refused call charged nothing, so its end asks for no credit: the dialer board asks as
    # it opens.
    mark = zuna.send("dialer")
    zuna.expect(b"[DQDialerBoard]", mark)
    pad_refuses("0.005")
    assert len(recordings("dec")) == 1

    # A stored credit of 0.019, under the 0.02 a call needs, though the server would sell three
    # London minutes for it: the pad refuses with NotEnoughCredit and no INVITE goes out. The
    # refusal above is closed first, so the one looked for is new.
    zuna.send("tap OK")
    zuna.ask("dump", lambda t: whole_screen(t) and "too low" not in whole_screen(t), deadline=DEADLINE)
    # The dialer board asks for the credit as it opens.
    control(dev.http_port, "/_dev/credit", {"idx": 1001, "credit": "0.019"})
    mark = zuna.send("dialer")
    zuna.expect(b"[DQDialerBoard]", mark)
    pad_refuses("0.019")
    zuna.quit()
    print("paid phone call passed")


if __name__ == "__main__":
    # The pad calls only when the machine looks connected: a namespace of the test's own, whose
    # default route leads nowhere.
    in_own_network()
    sys.exit(run_session("zuna-paid-phone-", session))
