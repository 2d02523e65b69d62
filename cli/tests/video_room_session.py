#!/usr/bin/env python3
"""Zuna consoles in one video room on the development EasyRTC server, each in a pseudo-terminal:
"roomview 1001" on two of them, and each receives the other's camera pictures at 640x480 (the
stamps tell the front camera from the back one); then the second leaves and shares its key window
into the room with "screenroom 1001 <first's id>": a third member receives the window's pictures,
the first, ignored, gets no connection from it.

Usage: video_room_session.py <zuna> <devserver/easyrtc/server.js>
Runs in a network namespace of its own (webrtcbin may reach for the outside by itself)."""
import os
import re
import sys

from pty_console import PtyProgram, console_env, in_own_network, process_list, run_session, start_ready

HOST = "127.0.0.2"
JOINED = re.compile(r"roomview: room 1001, joined as (\S+),")
PICTURES = re.compile(r"\n  (\S+) (called|answered), (\w+), (\d+) pictures at (\d+)x(\d+), newest stamp (-?\d+)")
BACK = 0x8000


def pictures_from(answer, peer):
    """(count, width, height, stamp) of the newest report line for |peer|, or None."""
    found = [m for m in PICTURES.findall(answer) if m[0] == peer]
    if not found:
        return None
    m = found[-1]
    return int(m[3]), int(m[4]), int(m[5]), int(m[6])


def joined_id(zuna):
    answer = zuna.ask("roomview", lambda a: JOINED.search(a) is not None)
    return JOINED.search(answer).group(1)


def join_front_and_back(first, second, url):
    """"roomview 1001" on the console |first|, then "roomview 1001 back" on |second|, the room on
    the server at |url|; their two ids in the room once each has joined."""
    first.send("roomview 1001")
    first.expect(b"roomview: joining room 1001 on %s with the front camera" % url.encode())
    first_id = joined_id(first)
    second.send("roomview 1001 back")
    second_id = joined_id(second)
    assert first_id != second_id, (first_id, second_id)
    return first_id, second_id


def start_room_server(home, server_js, procs):
    """Starts the EasyRTC server on HOST:8443 with its certificates below |home| (added to
    |procs|); returns the file of the CA that signed them."""
    server, ready = start_ready(["node", server_js, "--tls-dir", os.path.join(home, "tls"), "--host", HOST,
                                 "--port", "8443", "--watch-stdin"], os.path.join(home, "easyrtc.log"))
    procs.append(server)
    return ready.split("ca=", 1)[1].strip()


def room_console(exe, home, name, ca, stack, deadline=60.0):
    """A console at home/|name| with the room server at HOST and webrtcbin on loopback, at its prompt."""
    h = os.path.join(home, name)
    os.makedirs(h)
    conf = os.path.join(h, "zuna.conf")
    with open(conf, "w") as f:
        f.write("video.signalling.host.first = %s\n" % HOST)
        f.write("http.ca.file = %s\n" % ca)
        f.write("webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\n")
        f.write("turn.host = 127.0.0.1\nstun.host = 127.0.0.1\n")
        f.write("upnp.media.ports = off\n")
    zuna = stack.enter_context(PtyProgram([exe], console_env(h, conf), deadline=deadline))
    zuna.expect(b"> ")
    return zuna


def session(home, stack):
    exe, server_js = sys.argv[1], sys.argv[2]
    procs = process_list(stack)
    ca = start_room_server(home, server_js, procs)
    consoles = [room_console(exe, home, name, ca, stack) for name in ("first", "second", "third")]
    first, second, third = consoles

    first_id, second_id = join_front_and_back(first, second, "https://%s:8443" % HOST)

    # Each receives the other's pictures: the first the back camera's, the second the front one's.
    def seen(zuna, peer, back, more_than=9):
        def ok(answer):
            p = pictures_from(answer, peer)
            return p is not None and p[0] > more_than and p[3] >= 0 and bool(p[3] & BACK) == back
        return pictures_from(zuna.ask("roomview", ok), peer)

    a = seen(first, second_id, True)
    b = seen(second, first_id, False)
    assert (a[1], a[2]) == (640, 480), a
    assert (b[1], b[2]) == (640, 480), b
    # The second called the first, who answered.
    assert re.search(r"\n  %s called, " % re.escape(first_id), second.ask("roomview", lambda x: first_id in x))
    assert re.search(r"\n  %s answered, " % re.escape(second_id), first.ask("roomview", lambda x: second_id in x))
    # Pictures keep coming.
    later = seen(first, second_id, True, more_than=a[0])
    assert later[3] != a[3], (a, later)

    # The second leaves; the first drops its peer connection.
    second.send("roomview stop")
    second.expect(b"roomview: left")
    first.ask("roomview", lambda x: JOINED.search(x) is not None and "0 peer connections" in x)

    # The second shares its window, ignoring the first; the third sees the window.
    third.send("roomview 1001")
    third_id = joined_id(third)
    second.send("screenroom 1001 %s" % first_id)
    second.expect(b"screenroom: sharing the key window into room 1001 on https://127.0.0.2:8443")
    status = second.ask("screenroom", lambda x: re.search(r"joined as \S+, 3 in the room, sending to 1 ", x)
                        is not None and third_id in x)
    assert third_id in status, status
    screen_id = re.search(r"joined as (\S+),", status).group(1)

    def window_seen(answer):
        p = pictures_from(answer, screen_id)
        return p is not None and p[0] >= 5
    shot = pictures_from(third.ask("roomview", window_seen), screen_id)
    assert (shot[1], shot[2]) == (640, 480), shot
    # The first, ignored, has no connection from the sharing room.
    assert screen_id not in first.ask("roomview", lambda x: JOINED.search(x) is not None)
    second.send("screenroom stop")
    second.expect(b"screenroom: stopped")
    second.send("screenroom")
    second.expect(b"screenroom: not sharing")
    for zuna in consoles:
        zuna.quit()
    print("video room session passed")


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-videoroom-", session, logs=("easyrtc.log", "first/Library/Caches/zuna.log",
                                                             "second/Library/Caches/zuna.log",
                                                             "third/Library/Caches/zuna.log")))
