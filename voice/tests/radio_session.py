#!/usr/bin/env python3
"""Three people on the radio page, each on a zuna console in a pseudo-terminal, through the
development servers on free loopback ports and the walkie-talkie server on its own port, 9335 (the
test runs in a network namespace of its own). The first's sound card captures a 1000 Hz tone; the
others' write what they play into WAV files.

All three open the radio page, which tunes channel 1 of "en": each is told 3 listeners. The first
talks; the second and the third play the tone (sox finds it within 2 %, and its length within
0.5 s of the talk's). The third tunes channel 2: the first two are told
2, the third 1; the first talks again and only the second plays it. Then the walkie-talkie
server restarts under the three pages: all log in again by themselves, rejoin their channels, and
the first's talk reaches the second only. Last, the server restarts under a pop-up (the third's,
over its radio page) and two radio pages: all log in again and a talk plays.

usage: radio_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna-walkie-server>
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from pty_console import add_users, in_own_network, stop_processes  # noqa: E402
import two_consoles_session  # noqa: E402
from two_consoles_session import TwoPeople, login  # noqa: E402
from voice_memo_session import wait  # noqa: E402
from walkie_live_session import sox_stat, start_walkie_server, TRIM  # noqa: E402

two_consoles_session.PASSWORDS[1003] = "console-pw-three-7f3a"


def listeners(console, n, count):
    """The console's page has been told |count| listeners at least |n| times in all."""
    return console.log().count("listeners %d" % count) >= n


# The talk button as the console prints it, held down, and released (locked for a while then).
PRESSED = "Button #talk (image=rwt_pressed.png)"
RELEASED = "Button #talk (disabled) (image=rwt_normal.png)"
REFUSED = "press: the button is disabled"


def talk(console, seconds):
    """Holds the radio page's talk button for about |seconds| (the talk itself lasts that long),
    once the button takes a press again (a talk locks it for a while after). How long the button
    was held, from its press to its release as the console said them."""
    end = time.monotonic() + 30
    while console.answer("press talk", (REFUSED, PRESSED), deadline=10) == REFUSED:
        if time.monotonic() > end:
            raise AssertionError("the talk button stayed disabled")
        console.pump(0.5)
    pressed = time.monotonic()
    end = pressed + seconds
    while time.monotonic() < end:
        console.pump(0.1)
    console.answer("release talk", (RELEASED,), deadline=10)
    return time.monotonic() - pressed


def tone_of(played, since):
    """The frequency and the length of the sound played after frame |since|."""
    part = played + ".part.wav"
    subprocess.run(["sox", "--ignore-length", played, part, "trim", "%ds" % since], check=True, timeout=60)
    return (sox_stat(part, r"Rough\s+frequency", TRIM + ["trim", "0.3", "1"]),
            sox_stat(part, r"Length \(seconds\)", TRIM))


def frames(played):
    if not os.path.exists(played):
        return 0
    return max(0, (os.path.getsize(played) - 44) // 2)


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, walkie_bin = sys.argv[1:5]
    with TwoPeople("zuna-radio-", onair, signal_bin, zuna) as session:
        root, dev = session.root, session.dev
        add_users(dev.http_port, [{"idx": 1003, "id": "zunademo3", "password": two_consoles_session.PASSWORDS[1003],
                                   "nickname": "Demo Three", "buddies": [1001, 1002]}])
        walkie, _ = start_walkie_server(session, walkie_bin)
        capture = os.path.join(root, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", capture, "synth", "60", "sine", "1000",
                        "vol", "0.5"], check=True, timeout=60)
        played = {n: os.path.join(root, "%s-played.wav" % n) for n in ("two", "three")}
        one = session.console("one", "sound.device = virtual\nsound.virtual.capture = wav:%s\n" % capture)
        two = session.console("two", "sound.device = virtual\nsound.virtual.playback = wav:%s\n" % played["two"])
        three = session.console("three", "sound.device = virtual\nsound.virtual.playback = wav:%s\n" % played["three"])
        people = [(one, "zunademo", 1001), (two, "zunademo2", 1002), (three, "zunademo3", 1003)]
        for console, user, idx in people:
            login(console, user, idx)
        for console, _, _ in people:
            console.ask("page StudioBoard", lambda t: True, deadline=20)
        for console, _, _ in people:
            wait(console, lambda: listeners(console, 1, 3), "three listeners never shown", 60)

        # The first talks to the channel; both others play the tone.
        since = {n: frames(p) for n, p in played.items()}
        held = talk(one, 3)
        for console, name in ((two, "two"), (three, "three")):
            wait(console, lambda: "**** Stop ****" in console.log(), "%s never played the talk" % name, 60)
            hz, length = tone_of(played[name], since[name])
            print("%s played %.2f s of %.0f Hz (a talk of %.2f s)" % (name, length, hz, held))
            if abs(hz - 1000) > 20:
                raise AssertionError("%s played %.0f Hz of a 1000 Hz tone" % (name, hz))
            if abs(length - held) > 0.5:
                raise AssertionError("%s played %.2f s of a %.2f s talk" % (name, length, held))

        # The third tunes channel 2: the first two are told 2, the third 1.
        three.ask("drag channel -54,0", lambda t: True, deadline=10)
        for console, count in ((one, 2), (two, 2), (three, 1)):
            wait(console, lambda: listeners(console, 1, count), "a count of %d never shown" % count, 60)
        stops = {n: c.log().count("**** Stop ****") for n, c in (("two", two), ("three", three))}
        talk(one, 3)
        wait(two, lambda: two.log().count("**** Stop ****") > stops["two"], "two never played the second talk", 60)
        # The third, on another channel, heard nothing of it.
        if three.log().count("**** Stop ****") != stops["three"]:
            raise AssertionError("the third played a talk of another channel")

        # The server restarts under the three pages: each logs in again by itself and joins its
        # channel again (the first two are told 2 anew, the third 1), and the first reaches the
        # second again.
        told = {c: (c.log().count("listeners 2"), c.log().count("listeners 1")) for c, _, _ in people}
        stop_processes([walkie])
        walkie, again = start_walkie_server(session, walkie_bin, "walkie-again.log")
        for console, user, idx in people:
            wait(console, lambda: "user %d logged in" % idx in open(again).read(), "%s never logged in again" % user, 60)
        for console, count in ((one, 2), (two, 2), (three, 1)):
            wait(console, lambda: console.log().count("listeners %d" % count) > told[console][count == 1],
                 "a count of %d never shown again" % count, 60)
        stops = {n: c.log().count("**** Stop ****") for n, c in (("two", two), ("three", three))}
        talk(one, 3)
        wait(two, lambda: two.log().count("**** Stop ****") > stops["two"], "two never played the talk after the restart", 60)
        if three.log().count("**** Stop ****") != stops["three"]:
            raise AssertionError("the third played a talk of another channel after the restart")

        # The third opens the walkie-talkie pop-up for the first over its radio page, and the
        # server restarts under that pop-up and the two other radio pages: all three log in
        # again, the first's talk reaches the second, and every program still answers.
        three.ask("walkie 1001", lambda t: "DQWTView" in t, deadline=20)
        rejoined = two.log().count("listeners 2")
        stop_processes([walkie])
        walkie, third = start_walkie_server(session, walkie_bin, "walkie-third.log")
        for console, user, idx in people:
            wait(console, lambda: "user %d logged in" % idx in open(third).read(),
                 "%s never logged in after the restart under the pop-up" % user, 60)
        wait(two, lambda: two.log().count("listeners 2") > rejoined, "two never rejoined its channel", 60)
        stops = {n: c.log().count("**** Stop ****") for n, c in (("two", two), ("three", three))}
        talk(one, 3)
        wait(two, lambda: two.log().count("**** Stop ****") > stops["two"],
             "two never played the talk after the restart under the pop-up", 60)
        for console in (one, two):
            console.ask("dump", lambda t: "Button #talk" in t, deadline=20)
        three.ask("dump", lambda t: "DQWTView" in t, deadline=20)
        session.quit_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
