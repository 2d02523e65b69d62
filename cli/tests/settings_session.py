#!/usr/bin/env python3
"""Two friends on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports. A opens the Me tab (its five rows), then Setting, types a new name and mood,
picks a photo of the photo library (Documents/Saved Photos), turns "BlockStrangers" on and saves:
B's Friends tab shows A's new name and mood, the HTTP server has the profile and the photo cut to
240 x 240, and B fetches that photo. A sends feedback (level 4, "audio" and "crash", a comment): the server
stores it and support's thanks name its number; a second Send is refused as too often. A quits and starts
again: the settings and the profile are still there. The developer page switches the signalling
server to the second address, where A logs in (a second signalling server listens there), and back
to the configured one. A logs out: the program ends with 0, the sandbox is emptied but for the
photo library, and the next start signs in again: Setting shows the name and mood the server
gave back.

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
from two_consoles_session import PASSWORDS, TwoPeople, log_in_all, png  # noqa: E402
from home_session import screen  # noqa: E402

NEW_NAME = "Annie Lee"
NEW_MOOD = "sailing away"
COMMENT = "calls drop after a minute"


def dev_get(port, path):
    """A JSON answer of the development HTTP server's control paths."""
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
        return json.loads(r.read().decode())


def jpeg_size(data):
    """(width, height) of a baseline or progressive JPEG, read from its frame header."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    at = 2
    while at + 4 <= len(data):
        assert data[at] == 0xFF, "bad JPEG marker at %d" % at
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return int.from_bytes(data[at + 7:at + 9], "big"), int.from_bytes(data[at + 5:at + 7], "big")
        at += 2 + length
    raise AssertionError("no JPEG frame header")


def read_when(path, console, good=lambda data: True, deadline=60):
    """The bytes of |path| once it exists and they are |good| (pumping |console| meanwhile);
    fails after |deadline| s."""
    end = time.monotonic() + deadline
    while True:
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            if good(data):
                return data
        if time.monotonic() > end:
            raise AssertionError("%s never appeared as wanted" % path)
        console.pump(0.2)


def open_settings(console):
    """The Me tab, then its "Setting" row: the settings board."""
    console.ask("tab Me", lambda t: all(r in t for r in ("Timeline", "File Manager", "Walkie Talkie",
                                                          "Block List", "Settings")))
    console.send("row 0 4")
    return screen(console, lambda s: "[PersonalSettingBoard]" in s and "TextField #nickname" in s)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    # The photo library is the sandbox's own Documents/Saved Photos.
    os.environ.pop("ZUNA_PHOTO_LIBRARY", None)
    with TwoPeople("zuna-settings-", onair, signal_bin, zuna, names=("Demo One", "Demo Two")) as session:
        consoles, dev = session.consoles, session.dev
        a = session.console("one")
        b = session.console("two")
        log_in_all(consoles)
        dev.start_signal_at("127.0.0.2")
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
        # A photo of the library, 400 x 300: the editor's picture is cut to its middle square and
        # stored 240 x 240, pending until Save.
        home = os.path.join(session.root, "one")
        library = os.path.join(home, "Documents", "Saved Photos")
        os.makedirs(library, exist_ok=True)
        with open(os.path.join(library, "face.png"), "wb") as f:
            f.write(png(400, 300, seed=11))
        pending = os.path.join(home, "Documents", "tmpMyPhoto.jpg")
        own = os.path.join(home, "Library", "inbox", "myPhoto.jpg")
        a.send("tap photo")
        screen(a, lambda s: "Photo library" in s)
        a.send("tap Photo library")
        screen(a, lambda s: "face.png" in s and "400x300" in s)
        a.send("tap face.png")
        screen(a, lambda s: "#editorUse" in s)
        a.send("tap editorUse")
        screen(a, lambda s: "[PersonalSettingBoard]" in s and "#editorUse" not in s and "face.png" not in s)
        assert jpeg_size(read_when(pending, a)) == (240, 240)
        assert not os.path.exists(own), "the photo was taken before Save"
        a.send("tap BlockStrangers")
        screen(a, lambda s: ("TextField #mood \"%s\"" % NEW_MOOD) in s and "DQUIToggleView #BlockStrangers" in s
               and "checked" in s.split("DQUIToggleView #BlockStrangers", 1)[1].split("\n", 1)[0])
        a.send("tap Save")
        screen(a, lambda s: "[PersonalSettingBoard]" not in s)
        # Save took the pending photo as A's own and uploaded it; B fetches it on the new-photo notice.
        photo = read_when(own, a)
        assert not os.path.exists(pending)
        assert jpeg_size(photo) == (240, 240)
        read_when(os.path.join(dev.state, "files", "profiles", "photo_1001.jpg"), a, lambda d: d == photo)
        read_when(os.path.join(session.root, "two", "Library", "inbox", "photo_1001.jpg"), b, lambda d: d == photo)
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
        # The form carried the password; the program's log never holds it.
        assert PASSWORDS[1001] not in a.log(), "the password is in the log"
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

        # The developer page: choice 2 reconnects to the second address and logs in there, 0 comes
        # back and logs in on the configured server.
        a.send("back")
        screen(a, lambda s: "[PersonalSettingBoard]" not in s)
        a.send("page testpage")
        screen(a, lambda s: "[testpage]" in s and "#debug.myUsername \"zunademo\"" in s)
        assert "console-pw" not in a.shown(), "the developer page shows the password"
        assert dev.logins(1001, "127.0.0.2") == 0
        a.ask("server 2", lambda t: "signalling server 127.0.0.2" in t)
        dev.wait_login(a, 1001, "127.0.0.2", 0)
        screen(a, lambda s: "#debug.newTovoServerIP \"127.0.0.2\"" in s)
        before = dev.logins(1001)
        a.ask("server 0", lambda t: "signalling server 127.0.0.1" in t)
        dev.wait_login(a, 1001, "127.0.0.1", before)
        assert dev.logins(1001, "127.0.0.2") == 1
        end = time.monotonic() + 60
        while "1002 Demo Two: 1" not in a.ask("presence", lambda t: ":" in t):
            if time.monotonic() > end:
                raise AssertionError("the channel never came back after choice 0")
            a.pump(0.5)
        a.send("back")

        # Logout: the program ends with 0, the sandbox is emptied but for the photo library, the
        # next start signs in again.
        with open(os.path.join(library, "beach.jpg"), "wb") as f:
            f.write(b"\xff\xd8 a picture")
        open_settings(a)
        a.send("tap Logout")
        assert a.wait_exit() == 0
        session.consoles.remove(a)
        assert os.listdir(os.path.join(home, "Documents")) == ["Saved Photos"], os.listdir(os.path.join(home, "Documents"))
        assert sorted(os.listdir(library)) == ["beach.jpg", "face.png"], os.listdir(library)
        assert os.listdir(os.path.join(home, "Library", "AppDatabase")) == []
        a = session.console("one")
        log_in_all([a])
        a.ask("settings", lambda t: ('myNickname="%s"' % NEW_NAME) in t and "BlockStrangers=NO" in t)
        shown = open_settings(a)
        assert ("TextField #nickname \"%s\"" % NEW_NAME) in shown and ("TextField #mood \"%s\"" % NEW_MOOD) in shown, shown
        session.quit_all()
    print("settings session: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
