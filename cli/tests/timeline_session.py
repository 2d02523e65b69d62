#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports, the timeline over HTTPS ("timeline.tls" on). The first (zunademo) opens Me ->
Timeline, composes "Sunset" with the three JPEG photos of the album "Trip" and posts it; one of
the three uploads (the first to reach the server) is refused once, so the shared alert offers
Retry, and Retry posts all three in photo order. The second
(zunademo2) opens the first's timeline from their chat, likes the post and comments "nice". The
first pulls: 1 like and 1 comment; the second's comment has no delete button for the first; the
first comments "thanks" and deletes it; the second deletes his. No upload is left unposted once
the server's clock has moved on. With --tablet the first person is on a tablet.

usage: timeline_session.py <zuna> <zuna-signal-server> <onair_server.py> [--tablet]
"""
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all, png  # noqa: E402

DEADLINE = 60.0


def control(port, path, body=None):
    """A control path of the development HTTP server (plain port, loopback)."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data)
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read()


def timeline(port):
    return json.loads(control(port, "/_dev/timeline"))


def server_shows(port, check, what):
    """Waits (bounded) until the server's timeline state satisfies |check|."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if check(timeline(port)):
            return
        time.sleep(0.2)
    raise AssertionError("the server never showed " + what)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    tablet = "--tablet" in sys.argv[4:]
    with TwoPeople("zuna-timeline-", onair, signal_bin, zuna) as session:
        port = session.dev.http_port
        conf = "timeline.tls = on\nattachment.tls.port = %d\n" % session.dev.https_port
        # The first person's photo library: the album "Trip" of three JPEGs (libvips's own tool
        # encodes them; without it the test fails).
        trip = os.path.join(session.root, "one", "Documents", "Saved Photos", "Trip")
        os.makedirs(trip)
        for n in range(3):
            drawn = os.path.join(session.root, "trip%d.png" % n)
            with open(drawn, "wb") as f:
                f.write(png(40 + n, 30, n + 1))
            subprocess.run(["vips", "copy", drawn, os.path.join(trip, "trip%d.jpg[Q=90]" % n)], check=True, timeout=60)
        one = session.console("one", extra_conf=conf, tablet=tablet)
        two = session.console("two", extra_conf=conf)
        log_in_all(session.consoles)
        session.on_failure.append(lambda: print(json.dumps(timeline(port), indent=1), file=sys.stderr))

        # A: the own timeline, from the Me tab (the left pane's header on a tablet).
        if tablet:
            one.send("tap Demo")
        else:
            one.send("tab Me")
            one.ask("dump", lambda t: "Timeline" in t, deadline=DEADLINE)
            one.send("tap Timeline")
        one.ask("dump", lambda t: "#timeline" in t and "compose" in t, deadline=DEADLINE)

        # The first upload to reach the server is refused once.
        control(port, "/_dev/script", {"path": "/onair/timelineupload.php", "status": 500, "body": "busy", "times": 1})
        one.send("tap compose")
        one.ask("dump", lambda t: "#postText" in t, deadline=DEADLINE)
        one.send("type postText Sunset")
        one.send("tap addPhoto")
        one.ask("dump", lambda t: "Trip" in t, deadline=DEADLINE)
        one.send("tap Trip")
        one.ask("dump", lambda t: "#albumPicture-2" in t, deadline=DEADLINE)
        for n in range(3):
            one.send("tap albumPicture-%d" % n)
        one.send("tap Done")
        one.ask("dump", lambda t: "#picked-2" in t, deadline=DEADLINE)
        one.send("tap Post")
        one.ask("dump", lambda t: "Retry" in t, deadline=DEADLINE)
        assert not timeline(port)["posts"], "a post went out with an upload missing"
        one.send("tap Retry")
        one.ask("dump", lambda t: "Sunset" in t and "#photo-1-2" in t, deadline=DEADLINE)
        state = timeline(port)
        assert len(state["posts"]) == 1 and state["posts"][0]["text"] == "Sunset", state
        names = state["posts"][0]["attaches"].split("<P>")
        assert [n.rsplit("_", 1)[-1] for n in names] == ["tempFile0.jpg", "tempFile1.jpg", "tempFile2.jpg"], names
        # Retry sent only the refused photo again: three stored uploads, all posted.
        assert len(state["uploads"]) == 3 and all(u["posted"] for u in state["uploads"]), state["uploads"]

        # B: A's timeline from their chat; a like and a comment.
        two.send("chat zunademo")
        two.ask("dump", lambda t: "#chat.1001" in t, deadline=DEADLINE)
        two.send("tap XHAlbumTableViewController")
        two.ask("dump", lambda t: "Sunset" in t and "#like-1" in t, deadline=DEADLINE)
        two.send("tap like-1")
        two.ask("dump", lambda t: "1 likes" in t, deadline=DEADLINE)
        two.send("tap comment-1")
        two.ask("dump", lambda t: "#commentText" in t, deadline=DEADLINE)
        two.send("type commentText nice")
        two.send("tap commentSend")
        two.ask("dump", lambda t: "Demo Two :  nice" in t and "#deleteComment-1" in t, deadline=DEADLINE)

        # A pulls: one like, one comment; B's comment cannot be deleted by A.
        one.send("pull timeline")
        one.ask("dump", lambda t: "1 likes" in t and "1 comments" in t, deadline=DEADLINE)
        one.send("tap comment-1")
        one.ask("dump", lambda t: "Demo Two :  nice" in t, deadline=DEADLINE)
        one.ask("dump", lambda t: "#deleteComment-1" not in t, deadline=DEADLINE)
        one.send("type commentText thanks")
        one.send("tap commentSend")
        one.ask("dump", lambda t: "Demo :  thanks" in t and "#deleteComment-2" in t, deadline=DEADLINE)
        one.send("tap deleteComment-2")
        server_shows(port, lambda s: [c["deleted"] for c in s["comments"]] == [0, 1], "A's comment deleted")
        one.ask("dump", lambda t: "#commentText" in t and "thanks" not in t, deadline=DEADLINE)
        two.send("tap deleteComment-1")
        server_shows(port, lambda s: [c["deleted"] for c in s["comments"]] == [1, 1], "B's comment deleted")
        two.ask("dump", lambda t: "#commentText" in t and "Demo Two :  nice" not in t, deadline=DEADLINE)

        # No orphan once the server's clock passes the uploads' lifetime.
        control(port, "/_dev/clock", {"advance": 601})
        state = timeline(port)
        assert all(u["posted"] for u in state["uploads"]), state["uploads"]
        assert sorted(state["files"]) == sorted(names), (state["files"], names)

        session.quit_all()
    print("timeline session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
