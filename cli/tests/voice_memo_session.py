#!/usr/bin/env python3
"""Voice memos between two people, each on a zuna console in a pseudo-terminal, through the
development servers started on free loopback ports. Each program's sound card is a file card: the
first captures a WAV file (a 1000 Hz tone, then speech made by espeak-ng), the second writes what
it plays into its own WAV file.

The first opens the chat with the second, starts a voice memo (the first from the chat page's tool
menu), taps Done when the count-down shows 44; the second, the chat with the first open, sees the "(Vm)" bubble with its attachment and taps
it: the player opens, the bubble counts down, and the player closes at the clip's end (the spoken
memo is played as a tap does, from the console). sox measures what the second played against the first's
clip decoded by GStreamer: the sound's length (without silence and comfort noise) within 0.2 s,
the tone within 2 %; the spoken clip's speech lasts as long as espeak-ng's within 0.2 s. A cancelled memo sends nothing and leaves
no file. Then the same with an MP3 memo (mp3memo) of the tone, decoded by mpg123.

usage: voice_memo_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402

DEADLINE = 90.0


def sox_stat(path, key, effects=()):
    out = subprocess.run(["sox", path, "-n"] + list(effects) + ["stat"], capture_output=True, text=True, timeout=60)
    m = re.search(key + r":\s+([-\d.]+)", out.stderr)
    if not m:
        raise AssertionError("sox found no %s in %s:\n%s" % (key, path, out.stderr))
    return float(m.group(1))


# The sound in a WAV, without the silence and comfort noise around it.
TRIM = ["silence", "1", "0.02", "3%", "reverse", "silence", "1", "0.02", "3%", "reverse"]
# The sound in a WAV without any stretch of silence or comfort noise of 10 ms or more, around it or
# within: a playback that ran dry for a moment on a loaded machine (the decoder keeps only 80 ms
# ahead) played comfort noise there, not sound.
SOUND = ["silence", "1", "0.01", "3%", "-1", "0.01", "3%"]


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


# Some two seconds of speech, well inside the memo sent when the count-down shows 44.
SPEECH = "Hello, this is a voice memo for you."


def send_memo(one, docs, n, from_menu=False):
    """The first records a memo (from the chat page's tool menu when |from_menu|, else with the
    console's memo), taps Done at 44 and waits until its |n|th memo is delivered; the new clip's
    path."""
    before = set(os.listdir(docs)) if os.path.isdir(docs) else set()
    ticks = one.log().count("recordtime 43")
    if from_menu:
        one.send("tap ToolMenu")
        one.ask("dump", lambda t: "Button #Voice" in t, deadline=20)
        one.send("tap Voice")
        one.ask("dump", lambda t: "DQRecorderView" in t, deadline=20)
    else:
        one.ask("memo", lambda t: "recording:" in t, deadline=20)
    wait(one, lambda: one.log().count("recordtime 43") > ticks, "the count-down never reached 44", 30)
    one.ask("memo done", lambda t: "memo finishing" in t, deadline=20)
    one.ask("messages zunademo2",
            lambda t: len(re.findall(r"me> \(Vm\)\d+ \[attachment 1\] \(delivered\)", t)) >= n, deadline=60)
    clips = [f for f in set(os.listdir(docs)) - before if re.fullmatch(r"\d+", f)]
    if len(clips) != 1:
        raise AssertionError("expected one new clip in the first's Documents, found %r" % clips)
    return os.path.join(docs, clips[0])


def wav_frames(path):
    """Frames the card has written into its WAV so far (its file size; the header lags)."""
    if not os.path.exists(path):
        return 0
    channels = int(subprocess.run(["soxi", "-c", path], capture_output=True, text=True, timeout=60).stdout)
    return max(0, (os.path.getsize(path) - 44) // (2 * channels))


def play_newest(two, played, n, out):
    """The second waits for its |n|th memo from the first, plays the newest as a tap on its bubble
    does and waits until the player has closed; what its card played then, as the WAV |out|."""
    two.ask("messages zunademo", lambda t: len(re.findall(r"them> \(Vm\)\d+ \[attachment 1\]", t)) >= n,
            deadline=90)
    start = wav_frames(played)
    closed = two.log().count("the voice player closed")
    two.ask("playmemo from zunademo", lambda t: "playing the memo" in t, deadline=20)
    wait(two, lambda: two.log().count("the voice player closed") > closed, "the player never closed", 60)
    # The card's WAV header follows its data about once a second: read up to the file's end.
    subprocess.run(["sox", "--ignore-length", played, out, "trim", "%ds" % start], check=True, timeout=60)
    return out


def bubbles(dump):
    """The chat page's bubble table in a screen dump."""
    start = dump.find("UIBubbleTableView #bubbles")
    return dump[start:dump.find("#FaceToolBar", start)] if start >= 0 else ""


def tap_newest(two, played, n, out):
    """The second, his chat page with the first open, waits for the |n|th memo's bubble (its
    clip fetched) and taps it: the service's player opens and the bubble's strip counts down
    from the memo's length while the sound plays; the player closes at the clip's end, the strip
    shows the length again once its countdown is over. What the card played, as the WAV |out|."""
    listed = two.ask("messages zunademo", lambda t: len(re.findall(r"them> \(Vm\)\d+ \[attachment 1\]", t)) >= n,
                     deadline=90)
    seconds = int(re.findall(r"them> \(Vm\)(\d+) \[attachment 1\]", listed)[n - 1])
    length = "0:%02d" % seconds
    # The newest bubble is the memo: row |n| of the page's one section.
    two.ask("dump", lambda t: bubbles(t).count("[voice ") == n and "[voice %s]" % length in bubbles(t)
            and "downloading" not in bubbles(t), deadline=60)
    start = wav_frames(played)
    closed = two.log().count("the voice player closed")
    shown = []

    def counting(t):
        if "DQPlayerView" in t:
            shown.extend(int(v) for v in re.findall(r"\[voice 0:(\d\d), playing\]", t))
        return len(set(shown)) >= 2
    two.send("bubble 0 %d" % n)
    # The countdown starts one below the length and steps down while the player shows.
    two.ask("dump", counting, deadline=20)
    assert max(shown) <= seconds - 1 and shown == sorted(shown, reverse=True), (shown, seconds)
    wait(two, lambda: two.log().count("the voice player closed") > closed, "the player never closed", 60)
    two.ask("dump", lambda t: "DQPlayerView" not in t and "[voice %s]" % length in bubbles(t)
            and "playing]" not in bubbles(t), deadline=30)
    subprocess.run(["sox", "--ignore-length", played, out, "trim", "%ds" % start], check=True, timeout=60)
    return out


def amr_decoded(clip, out):
    """The AMR clip as GStreamer decodes it, as the WAV |out|."""
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!", "amrparse", "!", "amrnbdec", "!",
                    "audioconvert", "!", "wavenc", "!", "filesink", "location=" + out], check=True, timeout=60)
    return out


def check_length(want, got, what, tolerance):
    """The sound of |got| lasts as long as that of |want| within |tolerance| s (both without any
    stretch of silence or comfort noise)."""
    want_len = sox_stat(want, r"Length \(seconds\)", SOUND)
    got_len = sox_stat(got, r"Length \(seconds\)", SOUND)
    print("%s: %.2f s, played %.2f s" % (what, want_len, got_len))
    if abs(got_len - want_len) > tolerance:
        raise AssertionError("played %.2f s of a %.2f s %s" % (got_len, want_len, what))


def check_tone(want, got, what):
    """The tone of |got| is that of |want| within 2 %, both measured at |got|'s rate (sox's rough
    frequency leans with the rate)."""
    rate = subprocess.run(["soxi", "-r", got], capture_output=True, text=True, timeout=60).stdout.strip()
    want_hz = sox_stat(want, r"Rough\s+frequency", ["remix", "1", "rate", rate, "trim", "0.5", "1"])
    got_hz = sox_stat(got, r"Rough\s+frequency", TRIM + ["remix", "1", "trim", "0.5", "1"])
    print("%s: %.0f Hz, played %.0f Hz" % (what, want_hz, got_hz))
    if abs(got_hz - want_hz) > 0.02 * want_hz:
        raise AssertionError("played %.0f Hz of a %.0f Hz %s" % (got_hz, want_hz, what))


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1:4]
    for tool in (["sox", "--version"], ["gst-inspect-1.0", "amrnbdec"], ["mpg123", "--version"],
                 ["espeak-ng", "--version"]):
        if subprocess.run(tool, capture_output=True).returncode != 0:
            print("missing tool: %s" % tool[0], file=sys.stderr)
            return 1
    with TwoPeople("zuna-voice-memo-", onair, signal_bin, zuna) as session:
        root, consoles = session.root, session.consoles
        played = os.path.join(root, "two-played.wav")
        # The first's microphone reads this file from its start each time it opens: a tone, then
        # speech, then the tone again.
        capture = os.path.join(root, "capture.wav")
        tone = os.path.join(root, "tone.wav")
        speech = os.path.join(root, "speech.wav")
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "30", "sine", "1000",
                        "vol", "0.5"], check=True, timeout=60)
        subprocess.run(["espeak-ng", "-w", speech, SPEECH], check=True, timeout=60)
        speech_len = sox_stat(speech, r"Length \(seconds\)", TRIM)
        shutil.copy(tone, capture)
        one = session.console("one", "sound.device = virtual\nsound.virtual.capture = wav:%s\n" % capture)
        two = session.console("two", "sound.device = virtual\nsound.virtual.playback = wav:%s\n" % played)
        session.on_failure.append(lambda: print_voice_logs(consoles))
        log_in_all(consoles)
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
        # The clip goes when the overlay tells its owner, half a second after the tap.
        wait(one, lambda: set(os.listdir(docs_one)) == before, "the cancelled memo's clip was left", 10)

        # The second keeps the chat with the first open.
        two.ask("chat zunademo", lambda t: "#chat.1001" in t, deadline=30)

        # The tone memo, sent at 44, then a spoken one.
        for n, (source, what) in enumerate(((tone, "tone"), (speech, "speech")), 1):
            shutil.copy(source, capture + ".new")
            os.replace(capture + ".new", capture)
            clip = send_memo(one, docs_one, n, from_menu=what == "tone")
            decoded = amr_decoded(clip, os.path.join(root, "clip-%s.wav" % what))
            # The tone memo is played by a tap on its bubble, the spoken one as the tap does.
            heard = (tap_newest if what == "tone" else play_newest)(two, played, n,
                                                                   os.path.join(root, "played-%s.wav" % what))
            check_length(decoded, heard, "%s memo" % what, 0.2)
            if what == "tone":
                check_tone(decoded, heard, "memo")
            else:
                spoken = sox_stat(decoded, r"Length \(seconds\)", TRIM)
                print("speech: clip %.2f s, spoken %.2f s" % (spoken, speech_len))
                if abs(spoken - speech_len) > 0.2:
                    raise AssertionError("the clip holds %.2f s of %.2f s of speech" % (spoken, speech_len))

        # The same with an MP3 memo of the tone: one cancelled, whose MP3 goes once the converter
        # has written it, and nothing is sent; then one sent.
        shutil.copy(tone, capture + ".new")
        os.replace(capture + ".new", capture)
        written = one.log().count("PATH_ATTACH")
        one.ask("mp3memo 1002", lambda t: "recording an MP3 memo" in t, deadline=20)
        one.ask("dump", lambda t: '"0:01"' in t, deadline=30)
        one.ask("mp3memo cancel", lambda t: "memo dropped" in t, deadline=20)
        wait(one, lambda: one.log().count("PATH_ATTACH") > written, "the cancelled MP3 memo was never converted", 30)
        wait(one, lambda: not glob.glob(os.path.join(docs_one, "*.mp3*")), "the cancelled MP3 memo was left", 10)
        one.ask("messages zunademo2", lambda t: t.count("(Vm)") == 2, deadline=10)
        one.ask("mp3memo 1002", lambda t: "recording an MP3 memo" in t, deadline=20)
        one.ask("dump", lambda t: '"0:03"' in t, deadline=30)
        one.ask("mp3memo done", lambda t: "memo finishing" in t, deadline=20)
        one.ask("messages zunademo2", lambda t: t.count("(Vm)") >= 3 and "(pending)" not in t, deadline=60)
        mp3s = glob.glob(os.path.join(docs_one, "*.mp3"))
        if len(mp3s) != 1:
            raise AssertionError("expected one MP3 memo, found %r" % mp3s)
        mp3_wav = os.path.join(root, "memo.wav")
        subprocess.run(["mpg123", "-q", "-w", mp3_wav, mp3s[0]], check=True, timeout=60)
        heard = play_newest(two, played, 3, os.path.join(root, "played-mp3.wav"))
        check_length(mp3_wav, heard, "MP3 memo", 0.2)
        check_tone(mp3_wav, heard, "MP3 memo")

        session.quit_all()
    print("voice memos between two consoles passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
