#!/usr/bin/env python3
"""The tablet's settings page on a zuna console (`--tablet`) in a pseudo-terminal, through
development servers started on free loopback ports: the left pane's "Settings" opens the fourth
tab of the right pane; "BlockStrangers" is stored at the tap; the developer page ("page testpage")
switches the signalling server to the second address, where the channel logs in (a second
signalling server listens there), and back, where it logs in again on the configured server; the
friends page's "debugpage" (pushToDebug) opens it too.

usage: settings_tablet_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402
from home_session import screen  # noqa: E402


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-settings-tablet-", onair, signal_bin, zuna) as session:
        a = session.console("one", tablet=True)
        log_in_all([a])
        session.dev.start_signal_at("127.0.0.2")
        session.dev.wait_login(a, 1001, "127.0.0.1", 0)

        a.send("tap Settings")
        screen(a, lambda s: "[SettingsViewController]" in s and "Button #BlockStrangers" in s and '"Save"' in s)
        a.ask("settings", lambda t: "BlockStrangers=NO" in t)
        a.send("tap BlockStrangers")
        a.ask("settings", lambda t: "BlockStrangers=YES" in t)

        a.send("page testpage")
        screen(a, lambda s: "[testpage]" in s and '#debug.myUsername "zunademo"' in s)
        a.ask("server 2", lambda t: "signalling server 127.0.0.2" in t)
        session.dev.wait_login(a, 1001, "127.0.0.2", 0)
        before = session.dev.logins(1001)
        a.ask("server 0", lambda t: "signalling server 127.0.0.1" in t)
        session.dev.wait_login(a, 1001, "127.0.0.1", before)
        assert session.dev.logins(1001, "127.0.0.2") == 1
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
