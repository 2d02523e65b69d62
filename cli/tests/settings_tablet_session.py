#!/usr/bin/env python3
"""The tablet's settings page on a zuna console (`--tablet`) in a pseudo-terminal, through
development servers started on free loopback ports: the left pane's "Settings" opens the fourth
tab of the right pane; "BlockStrangers" is stored at the tap; the developer page ("page testpage")
switches the signalling server to the second address and back, and the channel logs in again on
the configured server; the friends page's "debugpage" (pushToDebug) opens it too.

usage: settings_tablet_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_both  # noqa: E402
from home_session import screen  # noqa: E402


def logins(root):
    with open(os.path.join(root, "devservers", "signal.log"), errors="replace") as f:
        return f.read().count("user 1001 logged in")


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-settings-tablet-", onair, signal_bin, zuna) as session:
        a = session.console("one", tablet=True)
        log_in_both([a])
        end = time.monotonic() + 60
        while logins(session.root) < 1:
            if time.monotonic() > end:
                raise AssertionError("the channel never logged in")
            a.pump(0.5)

        a.send("tap Settings")
        screen(a, lambda s: "[SettingsViewController]" in s and "Button #BlockStrangers" in s and '"Save"' in s)
        a.ask("settings", lambda t: "BlockStrangers=NO" in t)
        a.send("tap BlockStrangers")
        a.ask("settings", lambda t: "BlockStrangers=YES" in t)

        a.send("page testpage")
        screen(a, lambda s: "[testpage]" in s and '#debug.myUsername "zunademo"' in s)
        a.ask("server 2", lambda t: "signalling server 127.0.0.2" in t)
        before = logins(session.root)
        a.ask("server 0", lambda t: "signalling server 127.0.0.1" in t)
        end = time.monotonic() + 60
        while logins(session.root) <= before:
            if time.monotonic() > end:
                raise AssertionError("the channel never logged in again on the configured server")
            a.pump(0.5)
        # The friends page's own way there: pushToDebug, without animation.
        a.send("back")
        screen(a, lambda s: "[testpage]" not in s)
        a.ask("debugpage", lambda t: "the developer page is open" in t)
        screen(a, lambda s: "[testpage]" in s and '#debug.myUsername "zunademo"' in s)
        session.quit_all()
    print("settings tablet session: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
