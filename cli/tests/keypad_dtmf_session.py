#!/usr/bin/env python3
"""Keypad digits of a call reaching the peer's DTMF events: the development servers and their SIP
server (kamailio) on free loopback ports of a network namespace of the test's own, and a zuna-core
registered under a London number, which answers and prints each DTMF event it receives ("slot5
<digit>"). The demo user calls the number ("paidcall"): the SIP server finds the number
registered and hands the call to the zuna-core. The call screen shows the credit and the standard
class banner; at the first tick of the talk time the credit shown drops by one minute at the
London fixed rate (0.006). Once the talk time runs, the user presses 1 * 0 # on the keypad ("key
1*0#"): the zuna-core reports exactly those four events, in that order. The user taps End and the
screen closes; "history" lists the call with its duration and that cost.

usage: keypad_dtmf_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg> <zuna-core>
"""
import os
import re
import secrets
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from call_two_consoles_session import screen_shows  # noqa: E402
from console_sip_session import free_port, start_kamailio  # noqa: E402
from paid_phone_call_session import call_log_shows, call_screen_closed, wait_until  # noqa: E402
from pty_console import (NO_STUN_SERVER, DevServers, PtyProgram, die_with_test, in_own_network,  # noqa: E402
                         free_credit_answered, log_in, process_list, run_session)

DEADLINE = 90.0
PASSWORD = "keypad-pw-3e1"
NUMBER = "442079460958"  # as the SIP server sees the dialled +44 20 7946 0958
DIGITS = "1*0#"
EVENT = re.compile(r"^slot5 (.)$", re.M)


def session(home, stack):
    zuna_exe, signal_bin, onair, sip_cfg, core_bin = sys.argv[1:6]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    phone_password = secrets.token_hex(8)
    dev = DevServers(home, onair, signal_bin,
                     ["1001:zunademo:%s:Demo" % PASSWORD, "1004:%s:%s:Phone" % (NUMBER, phone_password)], procs,
                     extra_conf="demo.account = zunademo\n", deadline=DEADLINE, stun_host=NO_STUN_SERVER,
                     onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp])
    start_kamailio(dev, procs, sip_cfg, udp, tls, DEADLINE)

    # The telephone: a zuna-core registered under the number, answering the first call.
    core_log = os.path.join(home, "phone.log")
    with open(core_log, "wb") as log:
        phone = subprocess.Popen(
            [core_bin, "answer", "--sip-port", str(free_port(socket.SOCK_DGRAM)), "--proxy", "sip:127.0.0.1:%d" % udp,
             "--identity", "sip:%s@127.0.0.1" % NUMBER, "--timeout", "150", "--duration", "150"],
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_test,
            env=dict(os.environ, ZUNA_SIP_PASSWORD=phone_password))
    procs.append(phone)

    def phone_said():
        return open(core_log, errors="replace").read()

    def registered():
        if phone.poll() is not None:
            raise AssertionError("the phone stopped:\n" + phone_said())
        return "registration: registered" in phone_said()

    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=dev.conf, LANG="en_US.UTF-8")
    zuna = stack.enter_context(PtyProgram([zuna_exe], env, DEADLINE))
    wait_until("the phone's registration", registered, zuna.pump)
    log_in(zuna, "zunademo", PASSWORD)
    # The first login's free credit is in, and the program has read it, before the call.
    wait_until("the free credit", lambda: free_credit_answered(home), zuna.pump)
    end = time.monotonic() + DEADLINE
    while True:
        mark = len(zuna.seen)
        said = zuna.ask("paidcall +" + NUMBER, lambda t: "paidcall: " in t)
        if "paidcall: calling +" + NUMBER in said:
            break
        assert "the credit is too low" in said, said
        if time.monotonic() > end:
            raise AssertionError("the program never had the credit for a call")
        zuna.pump(0.5)
    try:
        screen_shows(zuna, "DQCallingBoard", '"00:0', deadline=DEADLINE)
    except AssertionError:
        calls = [l for l in open(os.path.join(home, "Library", "Caches", "zuna.log"), errors="replace")
                 if "[call]" in l or "[DQCall" in l or "[board]" in l]
        raise AssertionError("the phone never answered; the program's call lines:\n%s\nphone:\n%s" % (
            "".join(calls[-60:]), phone_said()[-2000:]))
    assert EVENT.findall(phone_said()) == [], phone_said()
    # The screens since the call began: before the first tick the credit the program holds and the
    # standard class banner; from the first tick on, that credit less one London minute.
    credit_of = lambda t: re.search(r'Label #credit "Credit: \$(\d+\.\d{3})"', t)
    # Past the first tick: a talk time of a second or more ("00:00" shows before it).
    talking = lambda t: re.search(r'Label #callStatus "(?!00:00)\d\d:\d\d"', t)
    zuna.ask("dump", lambda t: talking(t) is not None, deadline=DEADLINE)
    screens = [t for t in zuna.seen[mark:].decode(errors="replace").split("---- screen ----") if "DQCallingBoard" in t]
    before = [t for t in screens if credit_of(t) and not talking(t)]
    assert before, "no call screen before the talk time:\n" + "".join(screens)[-4000:]
    credit = float(credit_of(before[0]).group(1))
    assert credit > 0.006 and 'DQUIRadioButtonView #class "Standard class"' in before[0], before[0]
    talked = [t for t in screens if credit_of(t) and talking(t)]
    assert talked, "no call screen with the talk time:\n" + "".join(screens)[-4000:]
    for t in talked:
        assert credit_of(t).group(1) == "%.3f" % (credit - 0.006), "%.3f before the call:\n%s" % (credit, t)

    zuna.ask("key " + DIGITS, lambda t: "key: pressed " + DIGITS in t)
    try:
        wait_until("the four DTMF events", lambda: len(EVENT.findall(phone_said())) >= len(DIGITS), zuna.pump)
    except AssertionError:
        raise AssertionError("the phone reported %r:\n%s" % (EVENT.findall(phone_said()), phone_said()[-2000:]))
    assert EVENT.findall(phone_said()) == list(DIGITS), phone_said()[-2000:]

    zuna.send("tap End")
    call_screen_closed(zuna)
    # The call log's row: the number, its duration and the minute's cost.
    call_log_shows(zuna, "the call", lambda t: "+44\u00a0" + NUMBER[2:] in t and "USD $0.006" in t and
                   re.search(r"\b0:0\d\b", t))
    zuna.quit()
    print("keypad digits reached the phone's DTMF events")


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-keypad-dtmf-", session))
