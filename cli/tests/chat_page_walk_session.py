#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, each with the other's chat page open,
through development servers started on free loopback ports. The first types a text and taps
Send: the bubble ends delivered on the first and shows on the second's open page. A long press
on it offers Copy (the pasteboard holds the text) and Delete (the bubble goes). The tool menu's
Media, the photo library and a picked picture send a picture that shows on both pages.

usage: chat_page_walk_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all, png  # noqa: E402

DEADLINE = 90.0


def bubbles(dump):
    """The chat page's bubble table in a screen dump (a tablet's dump also holds the recents)."""
    start = dump.find("UIBubbleTableView #bubbles")
    return dump[start:dump.find("#FaceToolBar", start)] if start >= 0 else ""


def walk(one, two, picture):
    """The walk itself, with each side's chat page open on the other: a text typed and sent, its
    Copy and Delete, a picture from the tool menu, and that picture full screen."""
    # A command that changes nothing prints no screen: each side asks for the dump until it shows.
    one.send("chat zunademo2")
    one.ask("dump", lambda t: "#chat.1002" in t, deadline=30)
    two.send("chat zunademo")
    two.ask("dump", lambda t: "#chat.1001" in t, deadline=30)

    # Typed and sent from the input bar: pending, then delivered; the peer's open page shows it.
    one.send("type input walking text")
    one.send("tap Send")
    one.ask("dump", lambda t: 'me: walking text (delivered)' in t, deadline=60)
    two.ask("dump", lambda t: ': walking text"' in t, deadline=60)

    # Long press: Copy, then Delete.
    one.send("hold 0 1")
    one.ask("dump", lambda t: "Copy" in t and "Delete" in t, deadline=20)
    one.send("tap Copy")
    one.ask("pasteboard", lambda t: "walking text" in t, deadline=20)
    one.send("hold 0 1")
    one.ask("dump", lambda t: "Delete" in t, deadline=20)
    one.send("tap Delete")
    one.ask("dump", lambda t: "walking text" not in bubbles(t) and "#chat.1002" in t, deadline=20)
    # Nothing else shows it either: a tablet's conversations row beside the page lets it go too.
    one.ask("dump", lambda t: "walking text" not in t, deadline=20)

    # The tool menu's picture.
    one.send("tap ToolMenu")
    one.ask("dump", lambda t: "#Media" in t, deadline=20)
    one.send("tap Media")
    one.ask("dump", lambda t: "Photo library" in t, deadline=20)
    one.send("tap Photo library")
    # The photo album list; a picture handed to it as its picker would is sent and the list
    # goes back to the chat page by itself.
    one.ask("dump", lambda t: "MQAlbumTableViewController" in t and "#albums" in t, deadline=20)
    one.send("pick " + picture)
    one.ask("dump", lambda t: "#chat.1002" in t and "MQAlbumTableViewController" not in t and "(delivered)" in t
            and "picture" in t.lower(), deadline=60)
    two.ask("dump", lambda t: "picture" in t.lower(), deadline=60)

    # The album's long press on a picture shows it full screen above everything; a tap closes it.
    one.ask("fullpicture " + picture, lambda t: "#detailPhoto.picture" in t, deadline=20)
    one.send("tap detailPhoto.picture")
    one.ask("dump", lambda t: "#detailPhoto" not in t and "#chat.1002" in t, deadline=20)


def run(argv, prefix, tablets=(False, False), steps=walk, with_session=False, confs=("", "")):
    """Starts the development servers and two consoles (each a tablet's when |tablets| says so,
    each with the configuration lines |confs| added), logs both in, and runs |steps|(one, two,
    picture) (with the session first when |with_session|); 0 when they pass."""
    zuna, signal_bin, onair = argv[1], argv[2], argv[3]
    with TwoPeople(prefix, onair, signal_bin, zuna) as session:
        root, consoles = session.root, session.consoles
        one = session.console("one", confs[0], tablet=tablets[0])
        two = session.console("two", confs[1], tablet=tablets[1])
        log_in_all(consoles)
        picture = os.path.join(root, "walk.png")
        with open(picture, "wb") as f:
            f.write(png(64, 48, 5))

        if with_session:
            steps(session, one, two, picture)
        else:
            steps(one, two, picture)

        session.quit_all()
    print("chat page walk passed")
    return 0


def main() -> int:
    return run(sys.argv, "zuna-chat-walk-")


if __name__ == "__main__":
    sys.exit(main())
