#!/usr/bin/env python3
"""Walkie-talkie clips between two people, each on a zuna console in a pseudo-terminal, through
the development servers on free loopback ports and the walkie-talkie server on its own port, 9335
(the test runs in a network namespace of its own). The first's microphone reads a tone file from
its start each time it opens; the second's card writes what it plays into a WAV file.

The second has not opened a walkie-talkie screen, so it is not on the walkie-talkie server: the
first's talk in the pop-up becomes an "(iPh)" clip. The second, active, has the clip fetched and a
pop-up for the first opens by itself and plays it: sox finds the tone within 2 % and its length
within 0.5 s of the clip's (decoded by GStreamer). Then the second closes its pop-up and goes to the background (off
the walkie-talkie server again) and the first sends two clips, a 1000 Hz one and a 600 Hz one: the second only queues them and shows a
notice. Back and active, the second taps the notice: the pop-up opens for the first and plays both,
in the order they came (1000 Hz first, 600 Hz last).

usage: walkie_clip_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna-walkie-server>
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from pty_console import in_own_network  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402
from voice_memo_session import (TRIM, amr_decoded, check_length, check_tone, print_voice_logs, sox_stat,  # noqa: E402
                                wait, wav_frames)
from walkie_live_session import start_walkie_server  # noqa: E402

STOP = "**** Stop ****"


def tone(path, hz):
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "30", "sine", str(hz),
                    "vol", "0.5"], check=True, timeout=60)


def send_clip(one, until):
    """The first holds its pop-up's talk button until the count-down shows |until|: a clip, as the
    second is not reachable."""
    pressed = one.answer("press talk", ("(clip)", "(live)", "press: the button is disabled"), deadline=20)
    if pressed != "(clip)":
        raise AssertionError("the press did not start a clip: %s" % pressed)
    one.ask("dump", lambda t: "countdown %d" % until in t, deadline=30)
    one.ask("release talk", lambda t: True, deadline=10)


def new_files(folder, before):
    return sorted(set(os.listdir(folder)) - before) if os.path.isdir(folder) else []


def played_since(played, start, out):
    """What the card played from frame |start| on, as the WAV |out| (the header lags the data)."""
    subprocess.run(["sox", "--ignore-length", played, out, "trim", "%ds" % start], check=True, timeout=60)
    return out


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, walkie_bin = sys.argv[1:5]
    for tool in (["sox", "--version"], ["gst-inspect-1.0", "amrnbdec"]):
        if subprocess.run(tool, capture_output=True).returncode != 0:
            print("missing tool: %s" % tool[0], file=sys.stderr)
            return 1
    with TwoPeople("zuna-walkie-clip-", onair, signal_bin, zuna) as session:
        root = session.root
        _, walkie_log = start_walkie_server(session, walkie_bin)
        capture = os.path.join(root, "capture.wav")
        played = os.path.join(root, "two-played.wav")
        tone(capture, 1000)
        one = session.console("one", "sound.device = virtual\nsound.virtual.capture = wav:%s\n" % capture)
        two = session.console("two", "sound.device = virtual\nsound.virtual.playback = wav:%s\n" % played)
        session.on_failure.append(lambda: print_voice_logs([one, two]))
        log_in_all([one, two])
        docs_two = os.path.join(root, "two", "Documents")

        # The first's pop-up for the second, who is not on the walkie-talkie server.
        one.ask("walkie 1002", lambda t: "DQWTView" in t, deadline=20)
        wait(one, lambda: "user 1001 logged in" in open(walkie_log).read(), "the first never logged in", 30)
        one.ask("dump", lambda t: "(ready)" in t and "(reachable)" not in t, deadline=20)

        # Active, the second plays the clip in a pop-up for the first that opens by itself.
        before = set(os.listdir(docs_two)) if os.path.isdir(docs_two) else set()
        start = wav_frames(played)
        send_clip(one, 44)
        wait(two, lambda: two.log().count(STOP) >= 1, "the second never played the clip", 90)
        two.ask("dump", lambda t: "DQWTView" in t and 'Label "Demo"' in t, deadline=20)
        clips = new_files(docs_two, before)
        if len(clips) != 1:
            raise AssertionError("expected one clip in the second's Documents, found %r" % clips)
        want = amr_decoded(os.path.join(docs_two, clips[0]), os.path.join(root, "clip-1.wav"))
        heard = played_since(played, start, os.path.join(root, "played-1.wav"))
        check_length(want, heard, "clip", 0.5)
        check_tone(want, heard, "clip")
        two.ask("tap close", lambda t: True, deadline=10)
        two.ask("dump", lambda t: "DQWTView" not in t, deadline=20)

        # In the background the second queues two clips and shows notices; nothing plays.
        two.ask("background", lambda t: True, deadline=10)
        # The second's pop-up had logged it in; gone to the background, it has left the server,
        # and the first's pop-up, asking every 10 s, finds it unreachable again.
        one.ask("dump", lambda t: "(ready)" in t and "(reachable)" not in t, deadline=40)
        before = set(os.listdir(docs_two))
        start = wav_frames(played)
        backgrounded = two.log().count("handleIncomingMessage (Background)")
        for n, hz in enumerate((1000, 600), 1):
            tone(os.path.join(root, "next.wav"), hz)
            os.replace(os.path.join(root, "next.wav"), capture)
            send_clip(one, 46)
            wait(two, lambda: two.log().count("handleIncomingMessage (Background)") >= backgrounded + n,
                 "the second never had clip %d" % (n + 1), 60)
        wait(two, lambda: len(new_files(docs_two, before)) == 2, "the second never fetched both clips", 60)
        if two.log().count(STOP) != 1:
            raise AssertionError("a clip played in the background")

        # Active again, the notice's tap opens the pop-up for the first: both play, in order.
        two.ask("active", lambda t: True, deadline=10)
        two.ask("notify 3 1001", lambda t: "DQWTView" in t, deadline=20)
        wait(two, lambda: two.log().count(STOP) >= 3, "the second never played both queued clips", 90)
        two.ask("dump", lambda t: 'Label "Demo"' in t, deadline=20)
        heard = played_since(played, start, os.path.join(root, "played-2.wav"))
        rate = subprocess.run(["soxi", "-r", heard], capture_output=True, text=True, timeout=60).stdout.strip()
        # The clips' tones as GStreamer decodes them, measured at the played WAV's rate: the higher
        # one was sent first.
        sent = sorted((sox_stat(amr_decoded(os.path.join(docs_two, c), os.path.join(root, "queued-%d.wav" % i)),
                                r"Rough\s+frequency", ["remix", "1", "rate", rate, "trim", "0.5", "1"])
                       for i, c in enumerate(new_files(docs_two, before))), reverse=True)
        first = sox_stat(heard, r"Rough\s+frequency", TRIM + ["remix", "1", "trim", "0.3", "1"])
        last = sox_stat(heard, r"Rough\s+frequency", TRIM + ["remix", "1", "reverse", "trim", "0.3", "1"])
        print("queued clips of %.0f Hz then %.0f Hz played as %.0f Hz first, %.0f Hz last" % (sent[0], sent[1], first, last))
        if sent[0] - sent[1] < 200:
            raise AssertionError("the queued clips hold %.0f Hz and %.0f Hz, not two tones" % tuple(sent))
        if abs(first - sent[0]) > 0.02 * sent[0] or abs(last - sent[1]) > 0.02 * sent[1]:
            raise AssertionError("the queued clips played as %.0f Hz then %.0f Hz, not %.0f Hz then %.0f Hz"
                                 % (first, last, sent[0], sent[1]))
        session.quit_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
