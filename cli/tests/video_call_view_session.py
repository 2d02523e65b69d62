#!/usr/bin/env python3
"""The video rooms' view between two zuna consoles over a conference, through the development
servers, kamailio, the conference server and the EasyRTC server, in a network namespace of the
test's own.

The first (1001) types "conference zunademo2", the second answers; both turn the conference video
on and each room view shows the other's camera. On the first, a tap on the remote picture enlarges
it below a row of thumbnails (on the 375 x 667 phone: 375 x 281.25 at 260.375 down, the top of
its slot being 375 / 3 + 10), a double tap puts it back into the lower half (359.625 down); the
phone turned and back still shows it. The
first then presses and releases its sharing button and picks File: its file manager opens in the
share window and the second's remote picture becomes the board's (light, no camera ramp, the
stamp no longer counting up); leaving the board ends the sharing and the camera comes back.

usage: video_call_view_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                  <zuna-conference-server> <devserver/easyrtc/server.js>
"""
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import file_card, screen_shows  # noqa: E402
from conference_call_session import ConferenceSetting, pump_until  # noqa: E402
from pty_console import in_own_network  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402
from video_room_session import start_room_server  # noqa: E402
from video_rooms_session import ROOM, VIDEO_CONF, room_shows  # noqa: E402

# The remote picture's line of "videoviews".
REMOTE = re.compile(r"\n  remoteVideoView tag 1001 (shown|hidden), frame ([^,]+),([^,]+),([^,]+),([^,]+), "
                    r"(\d+)x(\d+), (\d+) shown, stamp (none|front \d+|back \d+)")


def remote_line(console, ok=lambda m: True, deadline=30):
    """(shown, frame, pictures, stamp) of the console's first remote picture once |ok| holds."""
    def match(answer):
        found = REMOTE.findall(answer)
        return bool(found) and ok(found[-1])
    m = REMOTE.findall(console.ask("videoviews", match, deadline=deadline))[-1]
    return m[0] == "shown", tuple(float(v) for v in m[1:5]), int(m[7]), m[8]


def png_rgb(path):
    """(width, height, rows of RGB triples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), (depth, kind)
        elif tag == b"IDAT":
            idat += body
        at += 12 + length
    bpp = 3 if kind == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def light(p):
    return min(p) > 215


def dark(p):
    return max(p) < 40


def middle_band(path):
    """The pixels of the picture's middle third of rows (every fourth column) as (x, RGB)."""
    width, height, rows = png_rgb(path)
    return width, [(x, row[x]) for row in rows[height // 3:2 * height // 3] for x in range(0, width, 4)]


def camera_picture(path):
    """The camera stand-in's ramp (luma 48 to 207) has no light pixel."""
    _, band = middle_band(path)
    return sum(1 for _, p in band if light(p)) < 0.05 * len(band)


def board_picture(path):
    """The first's 375 x 667 window, white where its file board is, fitted into the 640 x 480
    picture: 480 x 375 / 667 = 269.9 columns wide in the middle (185 to 455), black bars beside."""
    width, band = middle_band(path)
    inside = [p for x, p in band if 195 <= x < 445]
    outside = [p for x, p in band if x < 175 or x >= 465]
    return (width == 640 and sum(1 for p in inside if light(p)) > 0.95 * len(inside) and
            sum(1 for p in outside if dark(p)) > 0.95 * len(outside))


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, sip_cfg, conference_bin, server_js = sys.argv[1:7]
    setting = ConferenceSetting("zuna-callview-", zuna, signal_bin, onair, "+12025550104")
    session = setting.session
    try:
        with session:
            conference_log = setting.start_servers(sip_cfg, conference_bin)
            start_room_server(session.dev.state, server_js, session.procs)
            for name, hz in (("one", 440), ("two", 550)):
                session.console(name, file_card(hz, os.path.join(session.root, name + "-played.wav")) + VIDEO_CONF)
            one, two = session.consoles
            log_in_all(session.consoles)
            # The host's start-up fetches its SIP account and the conference server before this.
            pump_until(session.consoles, lambda: "getMutiCallServerAddress" in one.log(), 90,
                       lambda: "the first never fetched its conference server")
            # The host's channel repeats the invitation after 10 s; the second, already in the
            # conference, keeps it without a busy answer (which would end the host's call).
            one.ask("conference zunademo2", lambda t: "conference: room " + ROOM in t, deadline=30)
            screen_shows(two, '"Answer"', deadline=90)
            two.send("tap Answer")
            pump_until(session.consoles, lambda: open(conference_log).read().count(
                "JOINED room=%s member=" % ROOM) == 2, 90, lambda: "the two never were in the room together")
            for console in (one, two):
                console.send("tap videoConf")
            for console in (one, two):
                room_shows(console, session.consoles, 1, 1)

            # A tap enlarges the other's picture, a double tap puts it back.
            one.ask("tap remoteVideoView", lambda t: True, deadline=10)
            shown, frame, _, _ = remote_line(one, lambda m: float(m[2]) == 260.375)
            assert shown and frame == (0, 260.375, 375, 281.25), frame
            one.ask("doubletap remoteVideoView", lambda t: True, deadline=10)
            shown, frame, _, _ = remote_line(one, lambda m: float(m[2]) == 359.625)
            assert shown and frame == (0, 359.625, 375, 281.25), frame
            print("one's tap enlarged the remote picture, its double tap put it back")
            # Turning the phone and back leaves the room view showing the picture.
            for way in ("landscape-left", "portrait"):
                one.ask("turn " + way, lambda t: True, deadline=10)
                assert remote_line(one)[0], "the remote picture went after turning " + way

            # The second shows the first's camera.
            remote_line(two, lambda m: m[8].startswith("front"))
            camera = os.path.join(session.root, "camera.png")
            two.ask("snapshot remoteVideoView " + camera, lambda t: "written to" in t, deadline=20)
            assert camera_picture(camera), "the second's remote picture is not the camera's"

            # The first shares its file manager.
            one.ask("press photoButton", lambda t: True, deadline=10)
            one.ask("release photoButton", lambda t: True, deadline=10)
            screen_shows(one, '"File"', deadline=20)
            one.ask("tap File", lambda t: "fileManager" in t, deadline=20)
            one.ask("videoviews", lambda t: "1 others, sharing" in t, deadline=20)
            shared = os.path.join(session.root, "shared.png")

            def board_seen():
                two.ask("snapshot remoteVideoView " + shared, lambda t: "snapshot:" in t, deadline=20)
                return os.path.exists(shared) and board_picture(shared)
            pump_until(session.consoles, board_seen, 60, lambda: "the second never saw the file board")
            _, _, during, board_stamp = remote_line(two)
            later_stamp = remote_line(two, lambda m: int(m[7]) > during + 10, deadline=60)[3]
            assert later_stamp == board_stamp, (board_stamp, later_stamp)
            print("two sees the first's file board, stamp %s held" % board_stamp)

            # Leaving the board ends the sharing: the camera comes back.
            one.ask("tap Cancel", lambda t: True, deadline=10)
            one.ask("videoviews", lambda t: re.search(r"videoviews: room view: standard, 1 others\r?\n", t) is not None, deadline=20)
            remote_line(two, lambda m: m[8].startswith("front") and m[8] != board_stamp, deadline=60)

            # The repeated invitation did not come back to the host as a busy answer.
            assert "\u88ab1002\u7e41\u5fd9" not in one.log(), "the second answered the host busy"
            two.send("tap videoConf")
            one.send("tap videoConf")
            one.send("tap End")
            for console in session.consoles:
                console.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
            session.quit_all()
    finally:
        setting.close()
    print("video call view between two consoles passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
