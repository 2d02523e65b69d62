#!/usr/bin/env python3
"""A video call between two people, each on a zuna console in a pseudo-terminal, through the
development servers and their SIP server (kamailio), all on free loopback ports; the second
console runs the tablet layout. Each program has a file sound card and the stand-in cameras,
whose pictures carry their frame number and the camera (front or back) in their first rows.
The first's microphone hears a 440 Hz tone, the second's 1000 Hz.

The first types "videocall zunademo2", the second taps Answer. Each screen's remote view shows
the other's front-camera pictures, their numbers rising. The first taps the camera toggle: the
second's view shows back-camera pictures. The first shares a page: the second sees no camera
picture until sharing ends. The first writes a snapshot of its remote view (a PNG
of the picture's size), turns its phone to landscape-left (the video turns to orientation 4,
rotation 270), asks to steer the second's camera, which the second accepts as a monitoring
device would: the first's pan pad shows. It presses the key 5: the second hears the digit's two tones (770 Hz and
1336 Hz) in its loudspeaker's recording. The first taps End: both screens close.

usage: video_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import math
import os
import re
import struct
import sys
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_two_consoles_session import calling_people, file_card  # noqa: E402
from two_consoles_session import log_in_all  # noqa: E402

DISPLAY = re.compile(r"video: display (\d+)x(\d+), (\d+) shown, stamp (front|back|none) ?(\d*)")
ORIENTATION = re.compile(r"; orientation (\d+); rotation (-?\d+)")


def display_of(text):
    """The last remote-view state the console printed: (width, height, shown, camera, frame)."""
    found = DISPLAY.findall(text)
    if not found:
        return None
    w, h, shown, cam, frame = found[-1]
    return int(w), int(h), int(shown), cam, int(frame) if frame else -1


def shows_camera(console, camera, rising_from=None):
    """Asks until the remote view shows |camera|'s pictures (frame numbers past |rising_from|)."""
    def ok(text):
        d = display_of(text)
        return d is not None and d[3] == camera and (rising_from is None or d[4] > rising_from)
    return display_of(console.ask("video-state", ok, deadline=60))


def tone_power(samples, rate, hz):
    """Goertzel power of |hz| in |samples|, normalised by the window's length."""
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


def heard_digit_five(path):
    """Whether some 40 ms of the recording hold both tones of "5" (770 and 1336 Hz) well above
    the other keypad frequencies."""
    with wave.open(path, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width != 2:
        return False
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)[::channels]
    window = int(rate * 0.04)
    others = (697, 852, 941, 1209, 1477)
    for start in range(0, len(samples) - window, window):
        chunk = samples[start:start + window]
        low, high = tone_power(chunk, rate, 770), tone_power(chunk, rate, 1336)
        rest = max(tone_power(chunk, rate, f) for f in others)
        if low > 1000 and high > 1000 and min(low, high) > 10 * rest:
            return True
    return False


def main() -> int:
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    with calling_people("zuna-video-call-", zuna, signal_bin, onair, sip_cfg) as session:
        root, consoles = session.root, session.consoles
        heard = os.path.join(root, "two-played.wav")
        one = session.console("one", file_card(440, os.path.join(root, "one-played.wav")))
        two = session.console("two", file_card(1000, heard), tablet=True)
        log_in_all(consoles)

        one.ask("videocall zunademo2", lambda t: "videocall: calling 1002" in t, deadline=30)
        try:
            two.ask("dump", lambda t: '"Answer"' in t, deadline=60)
        except AssertionError:
            raise AssertionError("the video call never reached the second; SIP server log:\n%s"
                                 % open(session.kamailio_log.name, errors="replace").read()[-3000:])
        two.send("tap Answer")

        # Each side shows the other's front camera, the pictures moving on.
        for name, console in (("one", one), ("two", two)):
            first = shows_camera(console, "front")
            later = shows_camera(console, "front", rising_from=first[4])
            print("%s shows the peer's front camera: %dx%d, frame %d then %d" % (name, first[0], first[1],
                                                                                  first[4], later[4]))
        # The first switches its camera: the second sees the back camera.
        one.ask("tap camera", lambda t: True, deadline=10)
        shows_camera(two, "back")
        print("two shows the peer's back camera after the switch")

        # The first shares a page: the second's view shows it, no camera picture (the page is dark
        # where the stamp is read, so it reads as frame 0); after sharing the camera is back.
        one.ask("share on", lambda t: "share: on" in t, deadline=10)
        shows_camera(two, "front", rising_from=None)
        two.ask("video-state", lambda t: display_of(t) is not None and display_of(t)[3:] == ("front", 0), deadline=60)
        one.ask("share off", lambda t: "share: off" in t, deadline=10)
        shows_camera(two, "back", rising_from=0)
        print("two shows the shared page, then the camera again")

        png = os.path.join(root, "display.png")
        said = one.ask("snapshot mDisplay " + png, lambda t: "snapshot:" in t, deadline=20)
        m = re.search(r"snapshot: (\d+)x(\d+) written", said)
        assert m, "no snapshot written:\n" + said[-800:]
        with open(png, "rb") as f:
            head = f.read(24)
        assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
        assert struct.unpack(">II", head[16:24]) == (int(m.group(1)), int(m.group(2))), "PNG size differs"

        one.send("turn landscape-left")
        turned = one.ask("video-state", lambda t: ORIENTATION.search(t) is not None
                         and ORIENTATION.findall(t)[-1] == ("4", "270"), deadline=20)
        print("one turned: " + ORIENTATION.findall(turned)[-1][1])

        # The pan pad: the first asks, the second answers as a monitoring device would.
        one.ask("ptz", lambda t: "ptz: asked the peer" in t, deadline=10)
        two.ask("ptz-answer zunademo accept", lambda t: "ptz-answer: accept sent to 1001" in t, deadline=10)
        one.ask("video-state", lambda t: "; pad shown" in t, deadline=30)
        one.ask("ptz-move up", lambda t: "ptz-move: up" in t, deadline=10)
        print("one's pan pad shows after the second accepted")

        one.ask("key 5", lambda t: "key: pressed 5" in t, deadline=10)
        end = time.monotonic() + 30
        while not heard_digit_five(heard):
            if time.monotonic() > end:
                raise AssertionError("the second never heard the digit 5")
            for c in consoles:
                c.pump(0.5)
        print("two heard the digit 5")

        one.send("tap over")
        for console in consoles:
            console.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
        session.quit_all()
    print("video call session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
