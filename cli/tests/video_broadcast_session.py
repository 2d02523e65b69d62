#!/usr/bin/env python3
"""The broadcast video room over a broadcast conference, between two zuna consoles and headless
chromium, through the development servers, kamailio, the conference server and the EasyRTC server,
in a network namespace of the test's own (chromium with its background requests, updates and
metrics off).

Chromium broadcasts in room 1001 (the host's index). The first (1001) types "conference --broadcast
zunademo2", the second answers; both turn the conference video on. The second, invited to a
broadcast conference, reaches the broadcast server of its configuration and shows chromium's
camera as its one picture, 640x480 fitted into the whole phone screen (375 x 667: 375 x 281.25 at
(667 - 281.25) / 2 = 192.875 down), the pictures counting up. The host, never invited, has no
broadcast server: its room view says "NoVideoServer" and shows no picture.

usage: video_broadcast_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                  <zuna-conference-server> <devserver/easyrtc/server.js>
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import file_card, screen_shows  # noqa: E402
from conference_call_session import ConferenceSetting, pump_until  # noqa: E402
from pty_console import in_own_network  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402
from video_room_chromium_session import chromium_said  # noqa: E402
from video_room_session import HOST, start_room_server  # noqa: E402
from video_rooms_session import VIDEO_CONF, ask_views, start_chromium  # noqa: E402

# The broadcast picture's line of "videoviews".
PICTURE = re.compile(r"\n  remoteVideoView tag 10001 (shown|hidden), frame ([^,]+),([^,]+),([^,]+),([^,]+), "
                     r"(\d+)x(\d+), (\d+) shown")


def picture(console, consoles, ok, deadline=120.0):
    """(shown, frame, size, pictures, answer) of the console's broadcast picture once |ok| holds;
    every one of |consoles| is read meanwhile."""
    def parsed(answer):
        found = PICTURE.findall(answer) if "room view: broadcast" in answer else []
        if not found:
            return None
        m = found[-1]
        return m[0] == "shown", tuple(float(v) for v in m[1:5]), (int(m[5]), int(m[6])), int(m[7]), answer

    return parsed(ask_views(console, consoles, lambda a: parsed(a) is not None and ok(parsed(a)), deadline,
                            "the broadcast view never showed as wanted"))


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, sip_cfg, conference_bin, server_js = sys.argv[1:7]
    setting = ConferenceSetting("zuna-videobroadcast-", zuna, signal_bin, onair, "+12025550104")
    session = setting.session
    try:
        with session:
            conference_log = setting.start_servers(sip_cfg, conference_bin)
            start_room_server(session.dev.state, server_js, session.procs)
            tls = os.path.join(session.dev.state, "tls")
            chromium, log = start_chromium(session.root, tls, session.procs, mode="broadcaster")
            session.on_failure.append(lambda: print("---- chromium.log\n" + chromium_said(log), file=sys.stderr))
            for name, hz in (("one", 440), ("two", 550)):
                session.console(name, file_card(hz, os.path.join(session.root, name + "-played.wav")) + VIDEO_CONF +
                                "conference.broadcast.host = %s\n" % HOST)
            one, two = session.consoles
            log_in_all(session.consoles)

            pump_until(session.consoles, lambda: all("getMutiCallServerAddress" in c.log() for c in (one, two)), 120,
                       lambda: "the start-ups never fetched their conference servers")
            one.ask("conference --broadcast zunademo2", lambda t: "conference: broadcast room 10070001001" in t,
                    deadline=30)
            screen_shows(two, '"Answer"', deadline=90)
            two.send("tap Answer")
            # The member dials the broadcast number of the host's room.
            pump_until(session.consoles, lambda: "JOINED room=10080001001 member=" in open(conference_log).read(), 90,
                       lambda: "the member never joined the broadcast conference")

            for console in (one, two):
                console.send("tap videoConf")
            # The member watches chromium's camera over the whole screen, the pictures counting up.
            consoles = session.consoles
            first = picture(two, consoles, lambda p: p[0] and p[2] == (640, 480) and p[3] > 9)
            assert first[1] == (0.0, 192.875, 375.0, 281.25), first[:4]
            picture(two, consoles, lambda p: p[0] and p[3] > first[3] + 10, deadline=60)
            # The host has no broadcast server: nothing is reached, the status says so.
            host = picture(one, consoles, lambda p: 'status "NoVideoServer"' in p[4], deadline=30)
            assert host[2] == (0, 0) and host[3] == 0 and host[1][2:] == (0.0, 0.0), host[:4]
            assert chromium.poll() is None, chromium_said(log)

            for console in (one, two):
                console.send("tap videoConf")
            one.send("tap End")
            for console in session.consoles:
                console.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
            session.quit_all()
    finally:
        setting.close()
    print("broadcast video room of two consoles and chromium passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
