#!/usr/bin/env python3
"""The mesh video room over a conference, between two zuna consoles and headless chromium, through
the development servers, kamailio, the conference server and the EasyRTC server, in a network
namespace of the test's own (chromium with its background requests, updates and metrics off).

The first (1001) types "conference zunademo2", the second answers; the first turns the conference
video on and, alone in the room, sees its own camera over the whole screen; the second turns it on
too, and each shows the other's front camera, its frame numbers rising. Chromium opens the room
page for room 1001 (the host's index), its fake camera playing the first's "cameraclip" (the
camera stand-in's stamped pictures). Each console's room view shows three members and two remote
pictures at 640x480 from the other two, chromium's with the clip's frame numbers rising;
chromium decodes the pictures of both consoles.
The first turns its video off: the second's view keeps one remote picture, chromium's, moved to
the first slot; chromium stops receiving the first's pictures.

usage: video_rooms_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                              <zuna-conference-server> <devserver/easyrtc/server.js> [--tablet]
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import file_card, screen_shows  # noqa: E402
from conference_call_session import ConferenceSetting, pump_until  # noqa: E402
from pty_console import die_with_test, in_own_network  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402
from video_room_chromium_session import (CHROMIUM_FLAGS, CLIP_FRAMES, camera_clip, chromium_home,  # noqa: E402
                                         chromium_said, reports)
from video_room_session import HOST, start_room_server  # noqa: E402

ROOM = "10070001001"
# A video view line of "videoviews": identifier, tag, shown, picture size, pictures shown.
VIEW = re.compile(r"\n  \S* ?tag (\d+) (shown|hidden), frame [^,]+,[^,]+,[^,]+,[^,]+, (\d+)x(\d+), (\d+) shown")
OTHERS = re.compile(r"room view: standard, (-?\d+) others")
# The camera stamp of a video view line: its tag, then "front <n>", "back <n>" or "none".
STAMP = re.compile(r"\n  \S* ?tag (\d+) [^\n]*?, stamp (front \d+|back \d+|none)")
VIDEO_CONF = ("video.signalling.host.first = %s\nvideo.signalling.host.second = %s\n"
              "webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\nturn.host = 127.0.0.1\n"
              "stun.host = 127.0.0.1\n" % (HOST, HOST))


def views(answer):
    """{tag: (shown, width, height, pictures)} of the last "videoviews" answer in |answer|."""
    last = answer.rfind("videoviews: room view")
    if last < 0:
        return None
    part = answer[last:]
    others = OTHERS.search(part)
    out = {int(t): (s == "shown", int(w), int(h), int(n)) for t, s, w, h, n in VIEW.findall(part)}
    return (int(others.group(1)) if others else None), out


def room_shows(console, consoles, others, remotes, more_than=9, deadline=120.0):
    """The console's room view once it counts |others| other members and its remote views
    1..|remotes| each show more than |more_than| pictures at 640x480; the views by tag. Every one
    of |consoles| is read meanwhile."""
    def ok(v):
        if not v or v[0] != others:
            return False
        return all(v[1].get(1000 + k, (False, 0, 0, 0))[1:3] == (640, 480) and
                   v[1][1000 + k][3] > more_than for k in range(1, remotes + 1))
    answer = ask_views(console, consoles, lambda a: ok(views(a)), deadline,
                       "the room view never showed %d others with %d pictures" % (others, remotes))
    return views(answer)[1]


def stamps(answer):
    """{tag: (camera, frame number)} of the last "videoviews" answer in |answer| (views without a
    stamp left out)."""
    part = answer[answer.rfind("videoviews: room view"):]
    out = {}
    for tag, stamp in STAMP.findall(part):
        if stamp != "none":
            camera, number = stamp.split()
            out[int(tag)] = (camera, int(number))
    return out


def other_program_stamps_rise(console, consoles, tag):
    """The console's view |tag| shows the other program's front camera, its frame numbers rising."""
    first = stamps(ask_views(console, consoles, lambda a: stamps(a).get(tag, ("", 0))[0] == "front", 30,
                             "view %d never showed the other program's front camera" % tag))[tag][1]
    def risen(answer):
        camera, number = stamps(answer).get(tag, ("", 0))
        return camera == "front" and number > first + 5
    ask_views(console, consoles, risen, 30,
              "the frame numbers of view %d did not rise past %d" % (tag, first + 5))


def clip_stamps_rise(console, consoles, tag):
    """The console's view |tag| shows chromium's camera clip: three readings in a row of its front
    camera's frame numbers, each above the one before (the clip starts again every CLIP_FRAMES)."""
    readings = []

    def rising(answer):
        camera, number = stamps(answer).get(tag, ("", -1))
        if camera != "front" or not 0 <= number < CLIP_FRAMES:
            readings.clear()
            return False
        if readings and number == readings[-1]:
            return False
        if readings and number < readings[-1]:
            readings.clear()
        readings.append(number)
        return len(readings) >= 3
    ask_views(console, consoles, rising, 40, "view %d never showed chromium's clip rising" % tag)


def ask_views(console, consoles, ok, deadline, failure):
    """The console's first "videoviews" answer for which |ok| holds, every one of |consoles| read
    meanwhile (a program whose output is not read stops at its next write); |failure| if none
    comes within |deadline| seconds."""
    end = time.monotonic() + deadline
    answer = ""
    while time.monotonic() < end:
        mark = console.send("videoviews")
        until = time.monotonic() + 1.0
        while time.monotonic() < until:
            for c in consoles:
                c.pump(0.05)
        answer = console.seen[mark:].decode(errors="replace")
        if ok(answer):
            return answer
    raise AssertionError("%s:\n%s\n---- log\n%s" % (failure, answer[-1500:], console.log()[-4000:]))


def start_chromium(root, tls, procs, mode="member", camera=()):
    """Chromium on the room page in |mode|; |camera| holds the flag of its camera clip, if any."""
    log = os.path.join(root, "chromium.log")
    argv = ["chromium"] + CHROMIUM_FLAGS + list(camera) + [
        "--user-data-dir=" + os.path.join(root, "chromium-profile"),
        "https://%s:8443/?room=1001&mode=%s&codec=VP8" % (HOST, mode)]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    # The development CA that signed the EasyRTC server's certificate is trusted in chromium's own
    # NSS store.
    chromium = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                                preexec_fn=die_with_test,
                                env=dict(os.environ, HOME=chromium_home(root, os.path.join(tls, "ca.pem"))))
    procs.append(chromium)
    return chromium, log


def decoded_by_peer(ca):
    """{sender id: most frames chromium decoded from it at 640x480} from the page's reports."""
    out = {}
    for r in reports(ca):
        if (r.get("width"), r.get("height")) != (640, 480):
            continue
        frames = [s.get("framesDecoded", 0) for s in r.get("stats", []) if s.get("type") == "inbound-rtp"]
        if frames:
            out[r.get("peer")] = max(out.get(r.get("peer"), 0), max(frames))
    return out


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, sip_cfg, conference_bin, server_js = sys.argv[1:7]
    tablet = "--tablet" in sys.argv[7:]
    setting = ConferenceSetting("zuna-videorooms-", zuna, signal_bin, onair, "+12025550104")
    session = setting.session
    try:
        with session:
            conference_log = setting.start_servers(sip_cfg, conference_bin)
            # The EasyRTC server shares the development CA the consoles trust.
            ca = start_room_server(session.dev.state, server_js, session.procs)
            tls = os.path.join(session.dev.state, "tls")
            for name, hz in (("one", 440), ("two", 550)):
                session.console(name, file_card(hz, os.path.join(session.root, name + "-played.wav")) + VIDEO_CONF,
                                tablet=tablet)
            one, two = session.consoles
            log_in_all(session.consoles)

            # Both start-ups fetch their SIP accounts and conference servers first.
            pump_until(session.consoles, lambda: all("getMutiCallServerAddress" in c.log() for c in (one, two)), 120,
                       lambda: "the start-ups never fetched their conference servers")
            one.ask("conference zunademo2", lambda t: "conference: room " + ROOM in t, deadline=30)
            screen_shows(two, '"Answer"', deadline=90)
            two.send("tap Answer")
            pump_until(session.consoles, lambda: open(conference_log).read().count(
                "JOINED room=%s member=" % ROOM) == 2, 90, lambda: "the two never were in the room together")

            # The first turns the video on alone: its own camera over the whole screen (640x480
            # fitted into 375 x 667 on a phone, filling 1024 x 768 on a tablet).
            one.send("tap videoConf")
            whole = "frame 0,0,1024,768, " if tablet else "frame 0,192.875,375,281.25, "

            def alone(answer):
                v = views(answer)
                local = re.findall(r"\n  localVideoView tag 1000 shown, ([^\n]*)", answer[answer.rfind("room view"):])
                return (v is not None and v[0] == 0 and v[1].get(1000, (False, 0, 0, 0))[:3] == (True, 640, 480) and
                        v[1][1000][3] > 9 and bool(local) and local[-1].startswith(whole))
            ask_views(one, session.consoles, alone, 60, "alone in the room, the first never saw its own camera")

            # The second turns it on too; each sees the other.
            two.send("tap videoConf")
            for console in (one, two):
                room_shows(console, session.consoles, 1, 1)
                other_program_stamps_rise(console, session.consoles, 1001)

            # Chromium joins room 1001: three in the room, two remote pictures each.
            chromium, log = start_chromium(session.root, tls, session.procs, camera=[camera_clip(one, session.root)])
            session.on_failure.append(lambda: print("---- chromium.log\n" + chromium_said(log), file=sys.stderr))
            for console in (one, two):
                shown = room_shows(console, session.consoles, 2, 2)
                # The local picture too; nothing in the third slot.
                assert shown[1000][0] and shown[1000][3] > 0 and not shown[1003][0], shown
                # The second slot shows chromium's clip.
                clip_stamps_rise(console, session.consoles, 1002)
            end = time.monotonic() + 90
            while True:
                decoded = decoded_by_peer(ca)
                if len([n for n in decoded.values() if n >= 20]) >= 2:
                    break
                if chromium.poll() is not None or time.monotonic() > end:
                    raise AssertionError("chromium did not decode both consoles: %r\n%s" % (decoded, chromium_said(log)))
                for console in session.consoles:
                    console.pump(0.3)

            # The first turns its video off: the second keeps chromium's picture, now in slot 1.
            one.send("tap videoConf")
            one.ask("videoviews", lambda a: "videoviews: no room view shown" in a, deadline=30)
            two.pump(0.1)
            left = room_shows(two, session.consoles, 1, 1, deadline=60)
            assert left[1002][3] == 0 or not left[1002][0], left
            later = room_shows(two, session.consoles, 1, 1, more_than=left[1001][3] + 5, deadline=60)
            assert later[1001][1:3] == (640, 480), later
            # Chromium's decoding of the first stops growing.
            gone = decoded_by_peer(ca)
            end = time.monotonic() + 60
            while True:
                after = decoded_by_peer(ca)
                if any(after[p] > gone.get(p, 0) + 30 for p in after):
                    break
                if time.monotonic() > end:
                    raise AssertionError("chromium stopped decoding: %r then %r" % (gone, after))
                for console in session.consoles:
                    console.pump(0.3)
            assert sum(1 for p in after if after[p] > gone.get(p, 0) + 10) == 1, (gone, after)

            two.send("tap videoConf")
            one.send("tap End")
            for console in session.consoles:
                console.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
            session.quit_all()
    finally:
        setting.close()
    print("mesh video room of two consoles and chromium passed%s" % (" on tablets" if tablet else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
