#!/usr/bin/env python3
"""A live walkie-talkie talk between two people, each on a zuna console in a pseudo-terminal,
through the development servers on free loopback ports and the walkie-talkie server on its own
port, 9335 (the test runs in a network namespace of its own). The
first's sound card captures a 1000 Hz tone; the second's writes what it plays into a WAV file.

The second opens the pop-up for the first once (it logs in to the walkie-talkie server) and closes
it. The first opens the pop-up for the second, which is reachable, holds the talk button until the
count-down shows 44 and lets go. The second's pop-up opens by itself and plays the talk: sox finds
the tone within 2 % and the sound's length within 0.5 s of the talk's. Then the walkie-talkie
server restarts under both open pop-ups: both log in again by themselves, and a second talk plays.
In between, the second answers from its pop-up with a 600 Hz tone, which the first plays.

usage: walkie_live_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna-walkie-server>
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from pty_console import in_own_network, start_ready, stop_processes  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402
from voice_memo_session import TRIM, wait  # noqa: E402



def sox_stat(path, key, effects=()):
    """As the voice memo session's, for a WAV whose header lags its data (its writer runs on)."""
    out = subprocess.run(["sox", "--ignore-length", path, "-n"] + list(effects) + ["stat"], capture_output=True,
                         text=True, timeout=60)
    m = re.search(key + r":\s+([-\d.]+)", out.stderr)
    if not m:
        raise AssertionError("sox found no %s in %s:\n%s" % (key, path, out.stderr))
    return float(m.group(1))


def start_walkie_server(session, walkie_bin, log_name="walkie.log"):
    """The walkie-talkie server for |session|, stopped with it, where the programs look for it
    until the HTTP API names it: 127.0.0.1, port 9335. The process and its log's path."""
    log = os.path.join(session.dev.state, log_name)
    proc, _ = start_ready([walkie_bin, "--config", session.dev.conf, "--user-db", session.dev.db, "--port", "9335"],
                          log)
    session.procs.append(proc)
    return proc, log


def talk_and_check(one, two, played, n, hz_sent=1000, friend=1002):
    """The first opens (or keeps) the pop-up for the second, talks until the count-down shows 44;
    the second's |n|th playback holds the |hz_sent| tone (within 2 %) for as long as the talk
    lasted (within 0.5 s). |friend| is the second's user number."""
    if n == 1 and friend:
        one.ask("walkie %d" % friend, lambda t: "DQWTView" in t, deadline=20)
    one.ask("dump", lambda t: "reachable" in t, deadline=30)
    channels = int(subprocess.run(["soxi", "-c", played], capture_output=True, text=True, timeout=60).stdout or 1) \
        if os.path.exists(played) else 1
    start = (os.path.getsize(played) - 44) // (2 * channels) if os.path.exists(played) else 0
    one.ask("press talk", lambda t: True, deadline=10)
    pressed = time.monotonic()
    one.ask("dump", lambda t: "countdown 44" in t, deadline=30)
    one.ask("release talk", lambda t: True, deadline=10)
    talk = time.monotonic() - pressed
    # The second's pop-up (opened by itself the first time) plays the talk to its end.
    wait(two, lambda: two.log().count("**** Stop ****") >= n, "the second never played talk %d" % n, 60)
    two.ask("dump", lambda t: "DQWTView" in t, deadline=20)
    part = played + ".%d.wav" % n
    subprocess.run(["sox", "--ignore-length", played, part, "trim", "%ds" % max(start, 0)], check=True,
                   timeout=60)
    hz = sox_stat(part, r"Rough\s+frequency", TRIM + ["trim", "0.3", "1"])
    length = sox_stat(part, r"Length \(seconds\)", TRIM)
    print("talk %d: %.2f s; %.2f s of %.0f Hz played" % (n, talk, length, hz))
    if abs(hz - hz_sent) > 0.02 * hz_sent:
        raise AssertionError("played %.0f Hz of a %d Hz tone" % (hz, hz_sent))
    if abs(length - talk) > 0.5:
        raise AssertionError("played %.2f s of a %.2f s talk" % (length, talk))


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, walkie_bin = sys.argv[1:5]
    if subprocess.run(["sox", "--version"], capture_output=True).returncode != 0:
        print("missing tool: sox", file=sys.stderr)
        return 1
    with TwoPeople("zuna-walkie-live-", onair, signal_bin, zuna) as session:
        root = session.root
        walkie, walkie_log = start_walkie_server(session, walkie_bin)
        session.on_failure.append(lambda: print("---- walkie server\n" + open(walkie_log).read()[-3000:],
                                                file=sys.stderr))

        capture = os.path.join(root, "tone.wav")
        answer = os.path.join(root, "answer.wav")
        played = os.path.join(root, "two-played.wav")
        heard = os.path.join(root, "one-played.wav")
        for path, hz in ((capture, "1000"), (answer, "600")):
            subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth", "60", "sine", hz,
                            "vol", "0.5"], check=True, timeout=60)
        card = "sound.device = virtual\nsound.virtual.capture = wav:%s\nsound.virtual.playback = wav:%s\n"
        one = session.console("one", card % (capture, heard))
        two = session.console("two", card % (answer, played))
        log_in_all([one, two])

        # The second logs in to the walkie-talkie server through its pop-up, then closes it.
        two.ask("walkie 1001", lambda t: "DQWTView" in t, deadline=20)
        wait(two, lambda: "user 1002 logged in" in open(walkie_log).read(), "the second never logged in", 30)
        two.ask("tap close", lambda t: True, deadline=10)
        two.ask("dump", lambda t: "DQWTView" not in t, deadline=20)

        talk_and_check(one, two, played, 1)
        # The second answers from the pop-up that opened by itself for the first.
        talk_and_check(two, one, heard, 1, hz_sent=600, friend=None)

        # The server restarts under both pop-ups: both log in again and a talk plays again.
        stop_processes([walkie])
        walkie, walkie_log2 = start_walkie_server(session, walkie_bin, "walkie-again.log")
        for idx in (1001, 1002):
            wait(one, lambda: "user %d logged in" % idx in open(walkie_log2).read(),
                 "user %d never logged in again" % idx, 30)
        talk_and_check(one, two, played, 2)
        session.quit_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
