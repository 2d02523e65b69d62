#!/usr/bin/env python3
"""Two friends on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports. A opens the Me tab (its five rows), then Setting, types a new name and mood,
turns "BlockStrangers" on and saves: B's Friends tab shows A's new name and mood, and the HTTP
server has the profile. A sends feedback (level 4, "audio" and "crash", a comment): the server
stores it and support's thanks name its number; a second Send is refused as too often. A quits and starts
again: the settings and the profile are still there. The developer page switches the signalling
server to the second address and back. A logs out: the program ends with 0, the sandbox is
emptied but for the photo library, and the next start signs in again, getting the new name back
from the server.

usage: settings_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from pty_console import requests  # noqa: E402
from two_consoles_session import TwoPeople, log_in_both  # noqa: E402
from home_session import screen  # noqa: E402

NEW_NAME = "Annie Lee"
NEW_MOOD = "sailing away"
COMMENT = "calls drop after a minute"


def dev_get(port, path):
    """A JSON answer of the development HTTP server's control paths."""
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
        return json.loads(r.read().decode())


def open_settings(console):
    """The Me tab, then its "Setting" row: the settings board."""
    console.ask("tab Me", lambda t: all(r in t for r in ("Timeline", "File Manager", "Walkie Talkie",
                                                          "Block List", "Settings")))
    console.send("row 0 4")
    return screen(console, lambda s: "[PersonalSettingBoard]" in s and "TextField #nickname" in s)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-settings-", onair, signal_bin, zuna, names=("Demo One", "Demo Two")) as session:
        consoles, dev = session.consoles, session.dev
        a = session.console("one")
        b = session.console("two")
        log_in_both(consoles)
        # Each sees the other online before A changes anything: the broadcast goes to online
        # friends only.
        for me, other in ((a, "1002 Demo Two: 1"), (b, "1001 Demo One: 1")):
            end = time.monotonic() + 60
            while other not in me.ask("presence", lambda t: ":" in t):
                if time.monotonic() > end:
                    raise AssertionError("never saw %s online" % other)
                me.pump(0.5)

        shown = open_settings(a)
        assert "TextField #nickname \"Demo One\"" in shown, shown
        a.send("clear nickname")
        a.send("type nickname " + NEW_NAME)
        a.send("clear mood")
        a.send("type mood " + NEW_MOOD)
        a.send("tap BlockStrangers")
        screen(a, lambda s: ("TextField #mood \"%s\"" % NEW_MOOD) in s and "DQUIToggleView #BlockStrangers" in s
               and "checked" in s.split("DQUIToggleView #BlockStrangers", 1)[1].split("\n", 1)[0])
        a.send("tap Save")
        screen(a, lambda s: "[PersonalSettingBoard]" not in s)
        a.ask("settings", lambda t: ('myNickname="%s"' % NEW_NAME) in t and ('myMood="%s"' % NEW_MOOD) in t
              and "BlockStrangers=YES" in t)

        # B: the new name and mood arrive through the signalling server.
        b.send("tab Friends")
        screen(b, lambda s: ('#friend.nickname "%s"' % NEW_NAME) in s and ('#friend.mood "%s"' % NEW_MOOD) in s,
               deadline=60)

        # The HTTP server has A's new name and mood (the absent gender is left out of the form).
        posted = [dict(r["form"]) for r in requests(dev.http_port) if r["path"].endswith("/updateprofile_zuna_ios.php")]
        assert any(f.get("nickname") == NEW_NAME and f.get("id") == "zunademo" and f.get("mood") == NEW_MOOD
                   for f in posted), posted

        # A sends feedback: level 4, "audio" and "crash", a comment; support answers with its number.
        open_settings(a)
        a.send("tap Feedback")
        screen(a, lambda s: "[AdviseBoard]" in s and "#FavorLevel2" in s)
        a.send("tap FavorLevel2")
        a.send("tap Next")
        screen(a, lambda s: "[SendFeedController]" in s and "#Problem5" in s)
        a.send("tap Problem1")
        a.send("tap Problem5")
        a.send("type comment " + COMMENT)
        screen(a, lambda s: "#Problem5" in s and "checked" in s.split("#Problem5", 1)[1].split("\n", 1)[0])
        a.send("tap Send")
        screen(a, lambda s: "[SendFeedController]" not in s and "[AdviseBoard]" not in s)
        stored = dev_get(dev.http_port, "/_dev/feedback")
        assert len(stored) == 1 and stored[0]["level"] == 4 and stored[0]["demerits"] == "audio crash" \
            and stored[0]["comment"] == COMMENT and stored[0]["account"] == "zunademo" \
            and stored[0]["device"] == "iPhone", stored
        number = stored[0]["number"]
        sent = [r for r in requests(dev.http_port) if r["path"].endswith("/feedback.php")]
        assert sent and all(r["scheme"] == "https" for r in sent), sent
        a.ask("messages 2", lambda t: ("Thank you for your feedback (number %d)." % number) in t)
        # A second Send within the hour: refused as too often, nothing posted.
        open_settings(a)
        a.send("tap Feedback")
        screen(a, lambda s: "[AdviseBoard]" in s)
        a.send("tap Next")
        screen(a, lambda s: "[SendFeedController]" in s)
        a.send("tap Send")
        screen(a, lambda s: "GRAlertView" in s and "less than an hour ago" in s)
        assert len(dev_get(dev.http_port, "/_dev/feedback")) == 1

        # A again, after a restart: the stored values and the board show them.
        a.quit()
        session.consoles.remove(a)
        a = session.console("one")
        a.expect(b"XDTabBarController")
        a.ask("settings", lambda t: ('myNickname="%s"' % NEW_NAME) in t and "BlockStrangers=YES" in t)
        shown = open_settings(a)
        assert ("TextField #nickname \"%s\"" % NEW_NAME) in shown and ("TextField #mood \"%s\"" % NEW_MOOD) in shown, shown

        # The developer page: choice 2 reconnects to the second address, 0 comes back and logs in.
        a.send("back")
        screen(a, lambda s: "[PersonalSettingBoard]" not in s)
        a.send("page testpage")
        screen(a, lambda s: "[testpage]" in s and "#debug.myUsername \"zunademo\"" in s)
        assert "console-pw" not in a.shown(), "the developer page shows the password"
        a.ask("server 2", lambda t: "signalling server 127.0.0.2" in t)
        a.ask("server 0", lambda t: "signalling server 127.0.0.1" in t)
        end = time.monotonic() + 60
        while "1002 Demo Two: 1" not in a.ask("presence", lambda t: ":" in t):
            if time.monotonic() > end:
                raise AssertionError("the channel never came back after choice 0")
            a.pump(0.5)
        a.send("back")

        # Logout: the program ends with 0, the sandbox is emptied but for the photo library, the
        # next start signs in again.
        home = os.path.join(session.root, "one")
        library = os.path.join(home, "Documents", "Saved Photos")
        os.makedirs(library, exist_ok=True)
        with open(os.path.join(library, "beach.jpg"), "wb") as f:
            f.write(b"\xff\xd8 a picture")
        open_settings(a)
        a.send("tap Logout")
        assert a.wait_exit() == 0
        session.consoles.remove(a)
        assert os.listdir(os.path.join(home, "Documents")) == ["Saved Photos"], os.listdir(os.path.join(home, "Documents"))
        assert os.listdir(library) == ["beach.jpg"], os.listdir(library)
        assert os.listdir(os.path.join(home, "Library", "AppDatabase")) == []
        a = session.console("one")
        log_in_both([a])
        a.ask("settings", lambda t: ('myNickname="%s"' % NEW_NAME) in t and "BlockStrangers=NO" in t)
        session.quit_all()
    print("settings session: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
