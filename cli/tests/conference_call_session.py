#!/usr/bin/env python3
"""A conference of three people, each on a zuna console in a pseudo-terminal, through the
development servers, their SIP server (kamailio) and the conference server, in a network namespace
of the test's own (the programs reach rooms at the SIP server's default port). Each program's
sound card is a file card: the first captures a 440 Hz tone, the second 1000 Hz, the third
1500 Hz, and each writes what it plays into its own WAV file.

The first types "conference zunademo2 zunademo3"; the second and third ring and answer. Each
card's recording holds both other tones and not its own (the room's mixer sends each participant
all inputs but its own). The first adds a telephone number that a zuna-core registered under it
(it plays 2000 Hz): every program hears it, it hears the three, and the first's roster lists the
number. The first taps End: the back end's "hangup.php" drops every channel, the second's and the
third's screens close and the phone leg ends.

usage: conference_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
                                  <zuna-conference-server> <zuna-core>
"""
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import wave
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
import two_consoles_session  # noqa: E402
from call_two_consoles_session import file_card, screen_shows, wav_seconds  # noqa: E402
from console_sip_session import free_port, start_kamailio  # noqa: E402
from pty_console import die_with_test, in_own_network  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402
from video_call_session import tone_power  # noqa: E402

DEADLINE = 120.0
SIP_UDP = 5060  # rooms are reached at the SIP server's dotted address, on the default port
PHONE = "+12025550104"
TONES = {"one": 440, "two": 1000, "three": 1500}
PHONE_TONE = 2000


def start_ready(cmd, log_path, deadline):
    """Starts |cmd| with its output in |log_path|; returns it once a line starts with READY."""
    log = open(log_path, "wb")
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            preexec_fn=die_with_test)
    end = time.monotonic() + deadline
    while True:
        text = open(log_path, errors="replace").read()
        if any(line.startswith("READY") for line in text.splitlines()):
            return proc
        if proc.poll() is not None or time.monotonic() > end:
            proc.kill()
            raise AssertionError("%s did not start:\n%s" % (cmd[0], text))
        time.sleep(0.05)


def powers(path, start, length, freqs):
    """Goertzel power of each of |freqs| over |length| s of the WAV file from |start| s."""
    with wave.open(path, "rb") as w:
        rate, channels = w.getframerate(), w.getnchannels()
        w.setpos(int(start * rate))
        raw = w.readframes(int(length * rate))
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)[::channels]
    return {f: tone_power(samples, rate, f) for f in freqs}


def assert_hears(name, path, start, others, own):
    """The recording holds each tone of |others| well above the quiet ones, and |own| not."""
    p = powers(path, start, 1.0, list(others) + [own, 700])
    floor = max(p[own], p[700], 1.0)
    print("%s hears %s" % (name, ", ".join("%d Hz %.0f" % (f, v) for f, v in sorted(p.items()))))
    for f in others:
        assert p[f] > 20 * floor, "%s's card lacks %d Hz: %r" % (name, f, p)


def pump_until(consoles, done, deadline, failure):
    """Pumps the consoles until done() holds; fails with failure() after |deadline| s."""
    end = time.monotonic() + deadline
    while not done():
        if time.monotonic() > end:
            raise AssertionError(failure())
        for c in consoles:
            c.pump(0.2)


def wait_played(cards, since, seconds, consoles, deadline=60):
    """Pumps the consoles until every card has played |seconds| past its mark in |since|."""
    pump_until(consoles, lambda: all(wav_seconds(cards[n]) >= since[n] + seconds for n in cards), deadline,
               lambda: "the cards played too little: %r" % {n: wav_seconds(p) for n, p in cards.items()})


class ConferenceSetting:
    """Three demo users who are friends, the phone's SIP account under |phone| and the conference
    keys of a fresh configuration (in a folder removed by close())."""

    def __init__(self, prefix, zuna, signal_bin, onair, phone):
        two_consoles_session.PASSWORDS[1003] = "console-pw-three-" + secrets.token_hex(4)
        self.secrets_dir = tempfile.mkdtemp(prefix=prefix + "keys-")
        password, key = secrets.token_hex(7)[:13], secrets.token_hex(16)
        keys = "conference.password = %s\nconference.cipher.key = %s\n" % (password, key)
        keys_file = os.path.join(self.secrets_dir, "conference.conf")
        with open(keys_file, "w") as f:
            f.write(keys)
        self.tls = free_port(socket.SOCK_STREAM)
        self.phone_password = secrets.token_hex(8)
        users = [{"idx": 1001, "buddies": [1002, 1003]}, {"idx": 1002, "buddies": [1001, 1003]},
                 {"idx": 1003, "buddies": [1001, 1002]}]
        self.session = TwoPeople(
            prefix, onair, signal_bin, zuna, extra_conf=keys, users=users,
            onair_args=["--sip-server", "127.0.0.1:%d" % self.tls, "--sip-udp-server", "127.0.0.1:%d" % SIP_UDP,
                        "--user", "1003:zunademo3:%s:Demo Three" % two_consoles_session.PASSWORDS[1003],
                        "--user", "1004:%s:%s:Phone" % ("00" + phone[1:], self.phone_password),
                        "--conference-control", "127.0.0.1:5071", "--conference-config", keys_file])

    def start_servers(self, sip_cfg, conference_bin, gateway=None):
        """kamailio and the conference server for the session's programs; the conference log's path.
        With |gateway| (devserver/gateway's program) the phone network comes first, behind
        kamailio's gateway route, its folder in self.phone_dir and its output in self.phone_log."""
        session = self.session
        procs = session.procs
        defines = []
        if gateway:
            self.phone_dir = os.path.join(session.root, "phone")
            self.phone_log = os.path.join(session.root, "phone-gateway.log")
            phone_sip = "127.0.0.1:%d" % free_port(socket.SOCK_DGRAM)
            procs.append(start_ready([sys.executable, gateway, "--sip", phone_sip, "--api",
                                      "http://127.0.0.1:%d" % session.dev.http_port, "--dir", self.phone_dir],
                                     self.phone_log, DEADLINE))
            defines = ['PHONE_URI="sip:phone@%s"' % phone_sip,
                       'GATEWAY_API="http://127.0.0.1:%d"' % session.dev.http_port]
            session.on_failure.append(lambda: print("---- phone gateway\n" + open(self.phone_log).read()[-3000:],
                                                    file=sys.stderr))
        session.kamailio_log = start_kamailio(session.dev, procs, sip_cfg, SIP_UDP, self.tls, DEADLINE, defines)
        with open(session.dev.conf, "a") as f:
            f.write("conference.backend.host = 127.0.0.1:%d\nconference.backend.tls.host = 127.0.0.1:%d\n"
                    % (session.dev.http_port, session.dev.https_port))
        conference_log = os.path.join(session.dev.state, "conference.log")
        procs.append(start_ready([conference_bin, "--sip-port", "5070", "--control-port", "5071",
                                  "--proxy", "127.0.0.1:%d" % SIP_UDP], conference_log, DEADLINE))
        session.on_failure.append(lambda: print("---- conference.log\n" + open(conference_log).read()[-3000:],
                                                file=sys.stderr))
        session.on_failure.append(lambda: print("---- kamailio.log\n" + open(session.kamailio_log.name,
                                                                             errors="replace").read()[-3000:],
                                                file=sys.stderr))
        return conference_log

    def start_phone(self, core_bin, phone, hz, seconds):
        """A zuna-core registered under |phone| that answers, sending |hz| for |seconds| and
        recording what it hears; (its process, its log's path, its recording's path)."""
        root = self.session.root
        tone = os.path.join(root, "phone-tone.wav")
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", str(seconds), "sine",
                        str(hz)], check=True, timeout=60)
        heard = os.path.join(root, "phone-played.wav")
        log = open(os.path.join(root, "phone.log"), "wb")
        proc = subprocess.Popen(
            [core_bin, "answer", "--sip-port", str(free_port(socket.SOCK_DGRAM)),
             "--proxy", "sip:127.0.0.1:%d" % SIP_UDP, "--identity", "sip:%s@127.0.0.1" % ("00" + phone[1:]),
             "--play", tone, "--record", heard, "--codec", "PCMU", "--timeout", str(seconds), "--duration",
             str(seconds)],
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_test,
            env=dict(os.environ, ZUNA_SIP_PASSWORD=self.phone_password))
        self.session.procs.append(proc)
        return proc, log.name, heard

    def three_consoles(self, tones):
        """The three programs, each with a file card capturing its tone of |tones| (name: Hz),
        logged in; the cards' recordings by name."""
        session = self.session
        cards = {}
        for name, hz in tones.items():
            cards[name] = os.path.join(session.root, name + "-played.wav")
            session.console(name, file_card(hz, cards[name]))
        consoles = session.consoles
        log_in_all(consoles)
        return cards

    def close(self):
        shutil.rmtree(self.secrets_dir, ignore_errors=True)


def main() -> int:
    in_own_network()
    zuna, signal_bin, onair, sip_cfg, conference_bin, core_bin = sys.argv[1:7]
    setting = ConferenceSetting("zuna-conference-", zuna, signal_bin, onair, PHONE)
    session = setting.session
    try:
        with session:
            consoles = session.consoles
            conference_log = setting.start_servers(sip_cfg, conference_bin)
            cards = setting.three_consoles(TONES)
            one, two, three = consoles

            one.ask("conference zunademo2 zunademo3", lambda t: "conference: room 10070001001" in t, deadline=30)
            for invited in (two, three):
                screen_shows(invited, '"Answer"', deadline=90)
                invited.send("tap Answer")
            pump_until(consoles, lambda: open(conference_log).read().count("JOINED room=10070001001 member=") == 3, 90,
                       lambda: "the three never were in the room together")
            joined = {n: wav_seconds(p) for n, p in cards.items()}
            wait_played(cards, joined, 3.0, consoles)
            # Each hears both others and not itself, a second from one after all three were in.
            for name, own in TONES.items():
                assert_hears(name, cards[name], joined[name] + 1.5, [hz for n, hz in TONES.items() if n != name], own)

            # A phone leg: a zuna-core registered under the number, playing 2000 Hz.
            phone, phone_log, phone_heard = setting.start_phone(core_bin, PHONE, PHONE_TONE, 150)
            phone_user = "00" + PHONE[1:]
            pump_until(consoles, lambda: phone.poll() is None and "registration: registered" in open(
                phone_log, errors="replace").read(), 60,
                       lambda: "the phone did not register:\n" + open(phone_log).read())
            one.ask("conference-add " + PHONE, lambda t: "conference-add: dialling" in t, deadline=20)
            pump_until(consoles, lambda: "JOINED room=10070001001 phone=%s" % phone_user in open(conference_log).read(),
                       90, lambda: "the phone leg never joined the room")
            joined = {n: wav_seconds(p) for n, p in cards.items()}
            wait_played(cards, joined, 3.0, consoles)
            for name, own in TONES.items():
                assert_hears(name, cards[name], joined[name] + 1.5, [PHONE_TONE], own)
            # The host's roster lists the number (its poll runs every 10 s).
            one.ask("conference-state", lambda t: "phones " + PHONE[1:] in t, deadline=60)

            one.send("tap End")
            for console in consoles:
                console.ask("dump", lambda t: "DQCallingBoard" not in t and "XDTabBarController" in t, deadline=60)
            try:
                phone.wait(timeout=30)
            except subprocess.TimeoutExpired:
                raise AssertionError("the phone leg outlived the room")
            assert open(conference_log).read().count("LEFT room=10070001001") >= 4
            assert_hears("the phone", phone_heard, 2.0, list(TONES.values()), PHONE_TONE)
            session.quit_all()
    finally:
        setting.close()
    print("conference of three with a phone leg passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
