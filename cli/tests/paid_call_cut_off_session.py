#!/usr/bin/env python3
"""A paid call cut off when the bought minutes run out, end to end, without sitting through real
minutes: the development servers with a minute of 2 s (their development setting), the SIP server
(kamailio with its gateway route) and the phone network behind it, in a network namespace of the
test's own; the zuna program logged in as the demo user with a credit that buys three minutes of
a London number (0.021 at 0.006 a minute).

The program calls the number and the phone answers; nobody hangs up. The SIP server ends the call
when the three minutes are over: the call screen closes by itself, the server charges the three
minutes (0.018) once, and the credit left is 0.003.

usage: paid_call_cut_off_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                    <phone_gateway.py>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from call_two_consoles_session import screen_shows  # noqa: E402
from paid_phone_call_session import (DEADLINE, DIALLED, call_london, call_screen_closed, control,  # noqa: E402
                                     start_paid_call_stack, wait_until)
from pty_console import free_credit_answered, in_own_network, run_session  # noqa: E402


def session(home, stack):
    zuna, dev, _, kamailio_log, _ = start_paid_call_stack(home, stack)
    wait_until("the free credit", lambda: free_credit_answered(home), zuna.pump)
    assert control(dev.http_port, "/_dev/gateway", {"minute": 2})["minute"] == 2
    control(dev.http_port, "/_dev/credit", {"idx": 1001, "credit": "0.021"})
    # The program reads that credit (the purchase page shows it): enough for its own check.
    mark = zuna.send("purchase")
    zuna.expect(b"Credit: $0.021", mark)
    zuna.send("back")
    mark = zuna.send("dialpad")
    zuna.expect(b"[MQCallController]", mark)
    call_london(zuna)
    screen_shows(zuna, "DQCallingBoard", '"00:0', deadline=DEADLINE)
    calls = control(dev.http_port, "/_dev/calls")
    assert len(calls) == 1 and calls[0]["number"] == DIALLED, calls
    assert calls[0]["minutes"] == 3 and calls[0]["minute"] == 2, calls

    # Nobody hangs up: the SIP server ends the call once the three bought minutes are over.
    def or_sip_log(step):
        try:
            return step()
        except AssertionError as e:
            raise AssertionError("%s; SIP server log:\n%s" % (e, open(kamailio_log.name, errors="replace").read()[-4000:]))

    or_sip_log(lambda: call_screen_closed(zuna))
    charged = or_sip_log(lambda: wait_until("the charge", lambda: control(dev.http_port, "/_dev/calls")[0]["charged"],
                                            zuna.pump))
    call = control(dev.http_port, "/_dev/calls")[0]
    assert charged == "0.018", call
    # Ended by the short minutes' cut-off, not by a minute of 60 s.
    assert call["seconds"] < 60, call
    assert control(dev.http_port, "/_dev/credit")["1001"] == "0.00300"
    zuna.quit()
    print("paid call cut off passed")


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-paid-cut-off-", session))
