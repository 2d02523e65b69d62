#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, each with the other's chat page open,
through development servers started on free loopback ports. The signalling server is told on its
stdin to swallow the next two acknowledgements to the first person: his text is sent, resent and
then fails; Resend from the long-press menu delivers it. He shares his position from the tool
menu (Location, then Yes), sends a picture and a PDF. The second person taps the location (the
map opens); with the picture's file gone from his device, Download from the long-press menu
fetches it again; he taps the PDF (the file viewer shows it), a voice memo (the player opens and
the bubble counts down) and the picture (the photo browser opens).

usage: chat_page_taps_session.py <zuna> <zuna-signal-server> <onair_server.py> [--tablets]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chat_page_walk_session import bubbles, run  # noqa: E402

# The position the first person's device reports, and the text his Location sends from it.
LAT, LON = 48.8584, 2.2945
LOCATION_TEXT = "here I am (%f, %f)" % (LAT, LON)


def documents(console):
    """The Documents files of |console|'s person, by name, with their bytes."""
    folder = os.path.join(console.home, "Documents")
    out = {}
    for n in os.listdir(folder) if os.path.isdir(folder) else []:
        p = os.path.join(folder, n)
        if os.path.isfile(p):
            with open(p, "rb") as f:
                out[n] = f.read()
    return out


def tool_menu(console, item):
    """Taps the input bar's tool-menu button until the menu shows |item| (a tap just after a
    page went back may come while the bar is still being laid out), then taps |item|."""
    for _ in range(3):
        console.send("tap ToolMenu")
        try:
            console.ask("dump", lambda t: "ToolMenuView" in t and "Button #" + item in t, deadline=6)
            break
        except AssertionError:
            continue
    else:
        raise AssertionError("the tool menu never showed " + item)
    console.send("tap " + item)


def steps(session, one, two, picture):
    pdf = os.path.join(session.root, "notes.pdf")
    with open(pdf, "wb") as f:
        f.write(b"%PDF-1.4\n" + bytes(range(256)) * 40 + b"\n%%EOF\n")
    one.send("chat zunademo2")
    one.ask("dump", lambda t: "#chat.1002" in t, deadline=30)
    two.send("chat zunademo")
    two.ask("dump", lambda t: "#chat.1001" in t, deadline=30)
    # On a tablet each page sits in the right-hand column, after the left one.
    for console, mark in ((one, "#chat.1002"), (two, "#chat.1001")):
        if console.tablet:
            console.ask("dump", lambda t, m=mark: "[SplitViewController]" in t and m in t
                        and 0 <= t.find("[LeftTabbarViewController]") < t.find("[MsgPageBoard]"), deadline=30)

    # The acknowledgements of the first send and of the pending sender's resend are swallowed:
    # the bubble ends failed. Resend: delivered.
    session.dev.signal_control("swallow-230 1001 2")
    one.send("type input lost twice")
    one.send("tap Send")
    one.ask("dump", lambda t: "me: lost twice (failed)" in t, deadline=90)
    one.send("hold 0 1")
    one.ask("dump", lambda t: "Resend" in t, deadline=20)
    one.send("tap Resend")
    one.ask("dump", lambda t: "me: lost twice (delivered)" in t, deadline=60)
    two.ask("dump", lambda t: ": lost twice" in bubbles(t), deadline=60)

    # The tool menu's Location, then Yes: the position goes as a text.
    one.send("fix %f %f" % (LAT, LON))
    one.send("tap ToolMenu")
    one.ask("dump", lambda t: "#Location" in t, deadline=20)
    one.send("tap Location")
    one.ask("dump", lambda t: "GRAlertView" in t and "Location sharing" in t, deadline=20)
    # The tool menu folded away (its own Location button is then off screen), the alert's.
    one.send("tap ToolMenu")
    one.ask("dump", lambda t: "#ToolMenuView" not in t or "Button #Location" not in t, deadline=20)
    one.send("tap Location")
    one.ask("dump", lambda t: "GRAlertView" in t and "Yes" in t, deadline=20)
    one.send("tap Yes")
    # A location bubble on both pages, from the reported position.
    one.ask("dump", lambda t: "me: [location" in bubbles(t), deadline=60)
    one.ask("messages 1002", lambda t: LOCATION_TEXT in t and t.count("(delivered)") == 2 and "(pending)" not in t,
            deadline=60)
    two.ask("dump", lambda t: "[location" in bubbles(t), deadline=60)
    two.ask("messages 1001", lambda t: LOCATION_TEXT in t, deadline=20)

    # A picture from the tool menu.
    before = documents(two)
    tool_menu(one, "Media")
    one.ask("dump", lambda t: "Photo library" in t, deadline=20)
    one.send("tap Photo library")
    one.ask("dump", lambda t: "MQAlbumTableViewController" in t and "#albums" in t, deadline=20)
    one.send("pick " + picture)
    one.ask("dump", lambda t: "#chat.1002" in t and "MQAlbumTableViewController" not in t
            and "me: [picture" in bubbles(t), deadline=60)
    one.ask("messages 1002", lambda t: t.count("(delivered)") == 3 and "(pending)" not in t, deadline=60)
    # The second's rows: the text (1), the location (2), the picture (3), its file fetched.
    two.ask("dump", lambda t: "picture" in bubbles(t).lower(), deadline=60)
    fetched = {}

    def picture_fetched(_):
        fetched.update({n: b for n, b in documents(two).items() if n not in before and b})
        return bool(fetched)
    two.ask("dump", picture_fetched, deadline=60)

    # The second taps the location: the map, with the first's pin where he said he was (outside
    # China the map's datum changes nothing).
    two.send("bubble 0 2")
    two.ask("dump", lambda t: "MapViewController" in t and 'Pin "Demo @ 48.858' in t and ',2.2945' in t, deadline=20)
    two.send("tap Reply")
    two.ask("dump", lambda t: "MapViewController" not in t and "#chat.1001" in t, deadline=20)

    # The picture gone from his device, Download fetches the same bytes again.
    for n in fetched:
        os.remove(os.path.join(two.home, "Documents", n))
    two.send("hold 0 3")
    two.ask("dump", lambda t: "Download" in t, deadline=20)
    two.send("tap Download")
    two.ask("dump", lambda _: any(documents(two).get(n) == b for n, b in fetched.items()), deadline=60)
    assert "redownload row" in two.log(), "the picture came back without a download"

    # A PDF from the tool menu's file manager; the second taps it: the file viewer shows it.
    tool_menu(one, "File")
    one.ask("dump", lambda t: "FileManagerBoard" in t, deadline=20)
    # The console brings the outside file in as the file manager's choice; it goes at once, and
    # the file manager is left with its Cancel.
    one.send("pick " + pdf)
    one.ask("dump", lambda t: "FileManagerBoard" in t and "notes.pdf" in t, deadline=20)
    one.send("tap Cancel")
    one.ask("dump", lambda t: "#chat.1002" in t and "FileManagerBoard" not in t, deadline=20)
    one.ask("messages 1002", lambda t: t.count("(delivered)") == 4 and "(pending)" not in t, deadline=60)
    two.ask("messages 1001", lambda t: "them> (PDF)" in t and "not downloaded" not in t, deadline=60)
    # His page scrolls to its newest row, the file (a tablet's taller bubbles leave the first
    # rows out of sight).
    two.ask("dump", lambda t: "[file" in bubbles(t) and "notes.pdf" in bubbles(t), deadline=20)
    two.send("bubble 0 4")
    two.ask("dump", lambda t: "DQFileViewer" in t and "notes.pdf" in t, deadline=20)
    two.send("back")
    two.ask("dump", lambda t: "DQFileViewer" not in t and "#chat.1001" in t, deadline=20)

    # A voice memo (the short form of the recorder: its clip picked); he taps it: the floating
    # player opens (on a tablet over the right-hand column) while the bubble counts down from the
    # memo's length, 0 seconds counting as 5.
    memo = os.path.join(session.root, "memo.amr")
    with open(memo, "wb") as f:
        f.write(b"#!AMR\n" + bytes([0x3c] + [0] * 31) * 150)
    one.ask("attach voice", lambda t: "recording" in t, deadline=20)
    one.ask("pick " + memo, lambda t: "> " in t, deadline=20)
    one.ask("messages 1002", lambda t: t.count("(delivered)") == 5 and "(pending)" not in t, deadline=60)
    two.ask("dump", lambda t: "[voice 0:05]" in bubbles(t), deadline=60)
    two.send("bubble 0 5")
    two.ask("dump", lambda t: "DQPlayerView" in t and re.search(r"\[voice 0:0[0-4], playing\]", bubbles(t)), deadline=20)
    two.ask("dump", lambda t: "DQPlayerView" not in t and "[voice 0:05]" in bubbles(t), deadline=30)

    # He taps the picture: the photo browser over the conversation's pictures.
    two.send("bubble 0 3")
    two.ask("dump", lambda t: "PhotoBrowser" in t, deadline=20)


def main() -> int:
    # "--tablets" after the three programs: both people on tablets (zuna --tablet), the chat
    # pages in their right-hand columns.
    tablets = len(sys.argv) > 4 and sys.argv[4] == "--tablets"
    # The second plays on the virtual card, into memory: the same on every machine.
    return run(sys.argv[:4], "zuna-chat-taps-", tablets=(tablets, tablets), steps=steps, with_session=True,
               confs=("", "sound.device = virtual\nsound.virtual.playback = ring\n"))


if __name__ == "__main__":
    sys.exit(main())
