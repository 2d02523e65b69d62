#!/usr/bin/env python3
"""A person tries the paid-call ground on the console: the development servers start on free
loopback ports, the zuna program runs in a pseudo-terminal in Thailand (--locale th_TH), the
person logs in, opens the phone-number form, picks the United Kingdom, types a London number with
blanks and taps Go: the form hands on "+44..."; "rates gb" then shows Britain's rates in dollars
and in baht at the exchange-rate stand-in's rate, and the server saw one currency request.

usage: console_paidcall_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys
import time

from pty_console import NO_STUN_SERVER, DevServers, PtyProgram, log_in, process_list, requests, run_session

DEADLINE = 60.0
PASSWORD = "console-pw-51c2"


def currency_requests(http_port):
    return [r for r in requests(http_port) if r["path"] == "/currency"]


def logged_in(home, stack, password, locale):
    """The development servers with the demo user (|password|) and the exchange-rate stand-in,
    and the zuna program on them in |locale| (the environment's too), logged in; (zuna, servers)."""
    zuna_exe, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    dev = DevServers(home, onair, signal_bin, ["1001:zunademo:%s:Demo" % password], procs,
                     extra_conf="demo.account = zunademo\nexchange.rate.host = 127.0.0.1:{http_port}\n",
                     deadline=DEADLINE, stun_host=NO_STUN_SERVER)
    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=dev.conf, LANG=locale + ".UTF-8")
    zuna = stack.enter_context(PtyProgram([zuna_exe, "--locale", locale], env, DEADLINE))
    log_in(zuna, "zunademo", password)
    return zuna, dev


def session(home, stack):
    # The network-location step reads the environment's locale: both say Thailand.
    zuna, dev = logged_in(home, stack, PASSWORD, "th_TH")
    expect, send = zuna.expect, zuna.send

    # The form: Thailand's code first, then the country picked, a number with blanks, Go.
    mark = send("phoneform")
    expect(b"[MQCallController]", mark)
    expect(b"+66", mark)
    mark = send("tap countryBtn")
    expect(b"[MQCountryController]", mark)
    mark = send("row 0 70")
    expect(b"[MQCallController]", mark)
    expect(b"+44", mark)
    send("type numberTF 20 7946 0958")
    mark = send("tap goButton")
    expect(b"number: +442079460958", mark)

    # Britain's rates: $0.0060 fixed and $0.0186 mobile (class 0), in baht at 32.5 once the
    # stand-in's answer is in (the table's 31.075202 before).
    end = time.monotonic() + DEADLINE
    while True:
        mark = send("rates gb")
        expect(b"mobile: $0.0186/min", mark)
        answer = zuna.seen[mark:]
        if b"fixed: $0.0060/min = \xe0\xb8\xbf0.1950 THB/min" in answer:
            assert b"mobile: $0.0186/min = \xe0\xb8\xbf0.6055 THB/min" in answer, answer
            break
        assert b"\xe0\xb8\xbf0.1865 THB/min" in answer, answer  # the table's rate meanwhile
        if time.monotonic() > end:
            raise AssertionError("the stand-in's rate never showed")
        time.sleep(0.2)
    mark = send("rates gb")
    expect(b"fixed: $0.0060/min = \xe0\xb8\xbf0.1950 THB/min", mark)
    asked = currency_requests(dev.http_port)
    assert len(asked) == 1, asked
    assert ["to", "THB"] in asked[0]["query"] and ["from", "USD"] in asked[0]["query"], asked
    zuna.quit()
    print("console paid-call session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-paidcall-", session))
