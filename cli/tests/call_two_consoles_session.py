#!/usr/bin/env python3
"""A call between two people, each on a zuna console in a pseudo-terminal, through the development
servers and their SIP server (kamailio with devserver/kamailio/zuna_dev.cfg), all started on free
loopback ports. Each program's sound card is a file card: the first captures a 440 Hz tone, the
second a 1000 Hz tone, and each writes what it plays into its own WAV file.

The first types "call zunademo2"; the second's screen shows the incoming call with Answer and
 End, and its card plays the ringtone; the second taps Answer; both screens show the talk time and
 both engines carry the call; sox finds in each card's recording the other's tone; the first taps
 End, both screens close and both engines go. Then a call that the second
does not answer while it is in the background, ended by the first, leaves one "(MdC)" message
from the first at the second.

With --tablet the second program runs the tablet layout.

usage: call_two_consoles_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg> [--tablet]
"""
import os
import re
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from console_sip_session import free_port, start_kamailio  # noqa: E402
from pty_console import NO_STUN_SERVER  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402

DEADLINE = 90.0


def wav_seconds(path):
    """Seconds of audio in a 16-bit WAV file the card writes (0 while it does not exist)."""
    if not os.path.exists(path) or os.path.getsize(path) < 44:
        return 0.0
    with open(path, "rb") as f:
        header = f.read(44)
    rate, = struct.unpack("<I", header[24:28])
    channels, = struct.unpack("<H", header[22:24])
    return (os.path.getsize(path) - 44) / float(rate * channels * 2)


def rough_frequency(path, start, length):
    """sox's rough frequency of |length| s of |path| from |start| s."""
    out = subprocess.run(["sox", path, "-n", "trim", "%.3f" % start, "%.3f" % length, "stat"],
                         capture_output=True, text=True, timeout=60)
    m = re.search(r"Rough\s+frequency:\s+(\d+)", out.stderr)
    if not m:
        raise AssertionError("sox found no frequency in %s:\n%s" % (path, out.stderr))
    return float(m.group(1))


def peak_frequency(path, start, length):
    """The frequency of the strongest line in sox's power spectrum of |length| s of |path| from
    |start| s, read at 8 kHz (bins of 1.95 Hz) and placed between its neighbour bins by a parabola
    through the three powers."""
    out = subprocess.run(["sox", path, "-n", "trim", "%.3f" % start, "%.3f" % length, "rate", "8000",
                          "stat", "-freq"], capture_output=True, text=True, timeout=60)
    bins = []
    for line in out.stderr.splitlines():
        parts = line.split()
        if len(parts) != 2:
            continue
        try:
            bins.append((float(parts[0]), float(parts[1])))
        except ValueError:
            continue
    if len(bins) < 3:
        raise AssertionError("sox gave no spectrum of %s:\n%s" % (path, out.stderr[-2000:]))
    i = max(range(1, len(bins) - 1), key=lambda k: bins[k][1])
    (f0, p0), (f1, p1), (f2, p2) = bins[i - 1], bins[i], bins[i + 1]
    bend = p0 - 2 * p1 + p2
    shift = 0.5 * (p0 - p2) / bend if bend != 0 else 0.0
    return f1 + shift * (f2 - f1)


def band_rms(path, start, length, low, high):
    """sox's RMS amplitude of |length| s of |path| from |start| s, passed through a band-pass
    filter of |low|..|high| Hz."""
    out = subprocess.run(["sox", path, "-n", "trim", "%.3f" % start, "%.3f" % length,
                          "sinc", "%d-%d" % (low, high), "stat"], capture_output=True, text=True, timeout=60)
    m = re.search(r"RMS\s+amplitude:\s+([0-9.e+-]+)", out.stderr)
    if not m:
        raise AssertionError("sox found no amplitude in %s:\n%s" % (path, out.stderr))
    return float(m.group(1))


def sip_line(console, until, deadline=30):
    """The console's "sip" answer line once |until|(line) holds."""
    def line_of(text):
        m = re.search(r"sip: [^\r\n]*", text)
        return m.group(0) if m else None
    answer = console.ask("sip", lambda t: line_of(t) is not None and until(line_of(t)), deadline=deadline)
    return line_of(answer)


def calling_people(prefix, zuna, signal_bin, onair, sip_cfg, stun_host=NO_STUN_SERVER, **dev_args):
    """Two people whose programs can call each other: the session's servers with kamailio as their
    SIP server (UDP and TLS on free ports) and, unless |stun_host| names one, no STUN server; its
    log file is the session's kamailio_log. |dev_args| go to DevServers."""
    udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    session = TwoPeople(prefix, onair, signal_bin, zuna, extra_conf="",
                        onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp],
                        stun_host=stun_host, **dev_args)
    try:
        session.kamailio_log = start_kamailio(session.dev, session.procs, sip_cfg, udp, tls, DEADLINE)
    except BaseException:
        session.__exit__(*sys.exc_info())
        raise
    return session


def file_card(hz, played):
    """The configuration of a file sound card that captures a |hz| tone and writes what it plays
    into the WAV file |played|."""
    return ("sound.device = virtual\nsound.virtual.capture = sine:%d\n"
            "sound.virtual.playback = wav:%s\n" % (hz, played))


def screen_shows(console, *texts, deadline=60):
    """The console's screen once it shows every one of |texts|."""
    return console.ask("dump", lambda t: all(x in t for x in texts), deadline=deadline)


def place_call(session, one, two, start=None):
    """The first calls the second (by |start|(), by default by typing "call zunademo2"): the
    second's screen rings with Answer and End (else the SIP server's log is part of the failure),
    the first's shows its call screen "Calling..." or what follows it."""
    if start is None:
        one.ask("call zunademo2", lambda t: "call: calling 1002" in t, deadline=30)
    else:
        start()
    try:
        # "Incoming call" until the second's ready answer (720) has gone, then "Waiting for the
        # invitation...": the caller's INVITE may come at once after it.
        two.ask("dump", lambda t: '"Answer"' in t and '"End"' in t and
                ('"Incoming call"' in t or '"Waiting for the invitation..."' in t), deadline=60)
    except AssertionError:
        raise AssertionError("the call never reached the second; SIP server log:\n%s"
                             % open(session.kamailio_log.name, errors="replace").read()[-3000:])
    # "Calling..." until the INVITE goes, which may be at once.
    one.ask("dump", lambda t: "DQCallingBoard" in t and '"End"' in t and
            any(s in t for s in ('"Calling..."', '"Sending the invitation..."', '"Waiting for an answer..."')),
            deadline=60)


def main() -> int:
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    tablet = "--tablet" in sys.argv[5:]
    # No STUN server, as the development servers name none: the calls start at once, without
    # ICE, while the caller's calling sound still plays on the card its call takes.
    with calling_people("zuna-call-two-", zuna, signal_bin, onair, sip_cfg) as session:
        root, consoles = session.root, session.consoles

        # Each program its own file card: a tone in, what it plays out.
        cards = {}
        tones = {"one": 440, "two": 1000}
        for name, hz in tones.items():
            cards[name] = os.path.join(root, name + "-played.wav")
            session.console(name, file_card(hz, cards[name]), tablet=tablet and name == "two")
        one, two = consoles
        log_in_all(consoles)

        def screen_closed(console):
            home = "RightTabBarViewController" if getattr(console, "tablet", False) else "XDTabBarController"
            console.ask("dump", lambda t: "DQCallingBoard" not in t and home in t, deadline=60)

        # The call rings at the second, in the foreground: its card plays the ringtone, a 480 Hz
        # and a 620 Hz tone together for 0.8 s, before anything of the call comes in.
        place_call(session, one, two)
        end = time.monotonic() + 30
        while wav_seconds(cards["two"]) < 0.8:
            if time.monotonic() > end:
                raise AssertionError("the second's card played no ringtone: %.2f s; its log:\n%s" % (
                    wav_seconds(cards["two"]), "\n".join(l for l in two.log().splitlines()
                                                         if re.search(r"\[call\]|\[sound|ring", l))[-4000:]))
            for c in consoles:
                c.pump(0.2)
        rung = wav_seconds(cards["two"])
        two.send("tap Answer")
        # Connected: the talk time counts from "00:00".
        screen_shows(two, '"00:0')
        screen_shows(one, '"00:0')
        # Both talk for two seconds of what the other's card plays.
        answered = {n: wav_seconds(p) for n, p in cards.items()}
        end = time.monotonic() + 60
        while any(wav_seconds(cards[n]) < answered[n] + 2.5 for n in cards):
            if time.monotonic() > end:
                raise AssertionError("the cards played too little: %r" % {n: wav_seconds(p) for n, p in cards.items()})
            for c in consoles:
                c.pump(0.2)
        # Both engines carry the call.
        for c in consoles:
            sip_line(c, lambda line: ", registered" in line and "call rtp in" in line)
        one.send("tap End")
        screen_closed(one)
        screen_closed(two)
        # Both engines go with the call.
        for c in consoles:
            sip_line(c, lambda line: line.strip() == "sip: no engine running")
        # What the second's card played while it rang: the ringtone's two tones, each far above a
        # band where no sound of the call lies (300-400 Hz).
        quiet = band_rms(cards["two"], 0.0, rung, 300, 400)
        for low, high in ((460, 500), (600, 640)):
            ring = band_rms(cards["two"], 0.0, rung, low, high)
            print("second's card while ringing: %d-%d Hz RMS %.4f, 300-400 Hz RMS %.4f" % (low, high, ring, quiet))
            assert ring > 0.02 and ring > 10 * quiet, \
                "the second's card played no ringtone in %d-%d Hz (%.4f against %.4f)" % (low, high, ring, quiet)
        # Each card played the other's tone while the call was up: the strongest line of the
        # spectrum of one second of the recording, from one second after the answer, lies within
        # 2 % of the tone the other program's card captures (the two tones are more than an octave
        # apart). sox's rough frequency counts zero crossings, so the noise that fills a late
        # packet on a loaded machine raises it: it is printed, not judged.
        for name, other in (("one", "two"), ("two", "one")):
            want = tones[other]
            print("%s's card: rough %.0f Hz (the other sends %d Hz)" % (
                name, rough_frequency(cards[name], answered[name] + 1.0, 1.0), want))
            got = peak_frequency(cards[name], answered[name] + 1.0, 1.0)
            print("%s's card: strongest line %.1f Hz" % (name, got))
            assert abs(got - want) <= want * 0.02, "%s's card played %.1f Hz, not the other's %d Hz" % (name, got, want)
            # And in every fifth of that second on its own: the strongest line of the spectrum of
            # 0.2 s lies within 2 % of the other's tone.
            for k in range(5):
                start = answered[name] + 1.0 + 0.2 * k
                line = peak_frequency(cards[name], start, 0.2)
                print("%s's card at %.1f s: %.1f Hz" % (name, start, line))
                assert abs(line - want) <= want * 0.02, \
                    "%s's card played %.1f Hz at %.1f s, not the other's %d Hz" % (name, line, start, want)

        # A call that rings unanswered in the background and that the caller ends: a missed call.
        one.ask("call zunademo2", lambda t: "call: calling 1002" in t, deadline=30)
        screen_shows(two, '"Answer"')
        # The second's engine has the call (it rings) before the second goes to the background.
        end = time.monotonic() + 60
        while two.log().count("zunademo is calling you") < 2:
            if time.monotonic() > end:
                raise AssertionError("the second call never reached the second's engine")
            for c in consoles:
                c.pump(0.2)
        two.ask("background", lambda t: "background" in t, deadline=20)
        one.send("tap End")
        screen_closed(one)
        two.ask("active", lambda t: "active" in t, deadline=20)
        two.ask("messages 1001", lambda t: t.count("(MdC)") == 1, deadline=60)

        session.quit_all()
    print("call between two consoles passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
