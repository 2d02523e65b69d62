#!/usr/bin/env python3
"""A paid call from the tablet pad, end to end: `zuna --tablet` against the development servers,
kamailio with its gateway route and the phone network behind it (baresip), in a network namespace
of the test's own. The demo user opens the right pane's call tab, taps "Global Call" (the tablet
pad opens, with its hint the first time), keys a London number at the pad's cursor with "+" in
front and calls: the phone answers, the server lists the call to the international number.

usage: tablet_pad_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                  <phone_gateway.py>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from call_two_consoles_session import screen_shows  # noqa: E402
from paid_phone_call_session import (DEADLINE, DIALLED, LONDON, call_screen_closed, control,  # noqa: E402
                                     start_paid_call_stack, wait_until)
from pty_console import in_own_network, requests, run_session  # noqa: E402


def session(home, stack):
    zuna, dev, _, kamailio_log, _ = start_paid_call_stack(home, stack, ["--tablet"], tablet=True)
    # The free credit, then the credit read back (the pad refuses calls below 0.02).
    wait_until("the credit read", lambda: any(r["path"].endswith("/getsipcredit.php")
                                              for r in requests(dev.http_port)), zuna.pump)
    zuna.ask("settle", lambda t: True)
    # The left pane's Conference button: the right pane's call tab.
    mark = zuna.send("tap Conference")
    zuna.expect(b"globalCallBtn", mark)
    mark = zuna.send("tap globalCallBtn")
    zuna.expect(b"[ZunaCallPadViewController]", mark)
    # The hint, once.
    zuna.expect(b"Call phone numbers anywhere", mark)
    zuna.send("tap OK")
    for digit in "44" + LONDON:
        zuna.send("tap padKey" + digit)
    zuna.send("tap padPlus")
    zuna.ask("settle", lambda t: '"%s"' % DIALLED in t)
    zuna.send("tap padCall")
    try:
        screen_shows(zuna, "DQCallingBoard", '"00:0', deadline=DEADLINE)
    except AssertionError:
        raise AssertionError("the phone never answered; the screen:\n%s\nSIP server log:\n%s" % (
            zuna.shown(), open(kamailio_log.name, errors="replace").read()[-3000:]))
    calls = control(dev.http_port, "/_dev/calls")
    assert len(calls) == 1 and calls[0]["number"] == DIALLED and calls[0]["caller"] == 1001, calls
    zuna.send("tap End")
    call_screen_closed(zuna)
    zuna.quit()
    print("tablet pad call passed")


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-tablet-pad-", session))
