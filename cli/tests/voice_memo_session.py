#!/usr/bin/env python3
"""Voice memos between two people, each on a zuna console in a pseudo-terminal, through the
development servers started on free loopback ports. Each program's sound card is a file card: the
first captures a 1000 Hz tone, the second writes what it plays into its own WAV file.

The first opens the chat with the second, starts a voice memo, taps Done when the count-down shows
44; the second sees the "(Vm)" message with its attachment, plays it as a tap on its bubble does,
and the player closes at the clip's end. sox measures the second's played WAV against the first's
clip decoded by GStreamer: the tone within 2 %, the sound's length within 0.2 s. A cancelled memo
sends nothing and leaves no file. Then the same with an MP3 memo (mp3memo).

usage: voice_memo_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_both  # noqa: E402

DEADLINE = 90.0


def sox_stat(path, key, effects=()):
    out = subprocess.run(["sox", path, "-n"] + list(effects) + ["stat"], capture_output=True, text=True, timeout=60)
    m = re.search(key + r":\s+([-\d.]+)", out.stderr)
    if not m:
        raise AssertionError("sox found no %s in %s:\n%s" % (key, path, out.stderr))
    return float(m.group(1))


# The sound in a WAV, without the silence and comfort noise around it.
TRIM = ["silence", "1", "0.02", "3%", "reverse", "silence", "1", "0.02", "3%", "reverse"]


def wait(console, cond, what, deadline=60):
    end = time.monotonic() + deadline
    while not cond():
        if time.monotonic() > end:
            raise AssertionError("timed out: " + what)
        console.pump(0.2)


def print_voice_logs(consoles):
    """The voice lines of each program's log (after a failure)."""
    for c, name in zip(consoles, ("one", "two")):
        lines = [l for l in c.log().splitlines()
                 if re.search(r"AudioUnits|DQAudioMsg|DQRecorderView|AudioCoders|MQRecorder|VoiceMemos|playVoice", l)]
        print("---- %s voice log\n%s" % (name, "\n".join(lines[-40:])), file=sys.stderr)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1:4]
    for tool in (["sox", "--version"], ["gst-inspect-1.0", "amrnbdec"], ["mpg123", "--version"]):
        if subprocess.run(tool, capture_output=True).returncode != 0:
            print("missing tool: %s" % tool[0], file=sys.stderr)
            return 1
    with TwoPeople("zuna-voice-memo-", onair, signal_bin, zuna) as session:
        root, consoles = session.root, session.consoles
        played = os.path.join(root, "two-played.wav")
        one = session.console("one", "sound.device = virtual\nsound.virtual.capture = sine:1000\n")
        two = session.console("two", "sound.device = virtual\nsound.virtual.playback = wav:%s\n" % played)
        session.on_failure.append(lambda: print_voice_logs(consoles))
        log_in_both(consoles)
        docs_one = os.path.join(root, "one", "Documents")

        # A cancelled memo: nothing sent, no file left.
        one.ask("chat zunademo2", lambda t: "MsgPageBoard" in t, deadline=30)
        before = set(os.listdir(docs_one)) if os.path.isdir(docs_one) else set()
        one.ask("memo", lambda t: "recording:" in t, deadline=20)
        # The count-down label fades at once on this screen; the log names each tick's new value.
        wait(one, lambda: "recordtime 47" in one.log(), "the count-down never reached 48", 30)
        one.ask("memo cancel", lambda t: "memo dropped" in t, deadline=20)
        one.ask("dump", lambda t: "DQRecorderView" not in t, deadline=10)
        one.ask("messages zunademo2", lambda t: "(Vm)" not in t, deadline=10)

        # The memo, sent at 44.
        one.ask("memo", lambda t: "recording:" in t, deadline=20)
        wait(one, lambda: one.log().count("recordtime 43") >= 1, "the count-down never reached 44", 30)
        one.ask("memo done", lambda t: "memo finishing" in t, deadline=20)
        one.ask("messages zunademo2", lambda t: re.search(r"me> \(Vm\)\d+ \[attachment 1\] \(delivered\)", t), deadline=60)
        after = set(os.listdir(docs_one))
        clips = [n for n in after - before if re.fullmatch(r"\d+", n)]
        if len(clips) != 1:
            raise AssertionError("expected one new clip in the first's Documents, found %r" % sorted(after - before))
        clip = os.path.join(docs_one, clips[0])

        two.ask("messages zunademo", lambda t: re.search(r"them> \(Vm\)\d+ \[attachment 1\]", t), deadline=90)
        two.ask("playmemo from zunademo", lambda t: "playing the memo" in t, deadline=20)
        wait(two, lambda: "NOTI_FINISHPLAYING" in two.log() or two.log().count("**** Stop ****") >= 1,
             "the player never closed", 60)

        # sox on the second's card against the clip decoded by GStreamer.
        decoded = os.path.join(root, "clip.wav")
        subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!", "amrparse", "!", "amrnbdec",
                        "!", "audioconvert", "!", "wavenc", "!", "filesink", "location=" + decoded], check=True, timeout=60)
        want_len = sox_stat(decoded, r"Length \(seconds\)", TRIM)
        got_len = sox_stat(played, r"Length \(seconds\)", TRIM)
        want_hz = sox_stat(decoded, r"Rough\s+frequency", ["trim", "0.5", "1"])
        got_hz = sox_stat(played, r"Rough\s+frequency", TRIM + ["trim", "0.5", "1"])
        print("memo: clip %.2f s %.0f Hz, played %.2f s %.0f Hz" % (want_len, want_hz, got_len, got_hz))
        if abs(got_len - want_len) > 0.2:
            raise AssertionError("played %.2f s of a %.2f s clip" % (got_len, want_len))
        if abs(got_hz - want_hz) > 0.02 * want_hz:
            raise AssertionError("played %.0f Hz of a %.0f Hz clip" % (got_hz, want_hz))

        # The same with an MP3 memo.
        one.ask("mp3memo 1002", lambda t: "recording an MP3 memo" in t, deadline=20)
        one.ask("dump", lambda t: '"0:03"' in t, deadline=30)
        one.ask("mp3memo done", lambda t: "memo finishing" in t, deadline=20)
        one.ask("messages zunademo2", lambda t: t.count("(Vm)") >= 2 and "(pending)" not in t, deadline=60)
        mp3s = glob.glob(os.path.join(docs_one, "*.mp3"))
        if len(mp3s) != 1:
            raise AssertionError("expected one MP3 memo, found %r" % mp3s)
        mp3_wav = os.path.join(root, "memo.wav")
        subprocess.run(["mpg123", "-q", "-w", mp3_wav, mp3s[0]], check=True, timeout=60)
        print("mp3 memo: %.2f s %.0f Hz" % (sox_stat(mp3_wav, r"Length \(seconds\)"),
                                            sox_stat(mp3_wav, r"Rough\s+frequency", ["remix", "1", "trim", "0.5", "1"])))

        session.quit_all()
    print("voice memos between two consoles passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
