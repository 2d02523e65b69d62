#!/usr/bin/env python3
"""The home guard between three consoles, through development servers started on free loopback
ports. A sends "GUARD" to B, B answers "I am your GUARD": A's chat page with B offers HomeGuard
and Sensor. A turns monitoring on: B gets three "GUARD"; B's status reply moves A's switch under
an alert and the stored "Guard" holds 1002 open; C, a friend of A that A never commanded, sends
the closing text: nothing changes. The device status page lists B's devices, Reset clears the
warning. The smart switch page turns slot 0 on (the server holds "1", the row says so) and sets
its end timer to 19:05; B's program acknowledges each 800 command the signalling server relays
to it. The file manager sends B a picture, and Email leaves an .eml in the outbox; a swipe
deletes it. Then C, whose pages reach the home scripts over https://, commands B too: C's
device status lists B's devices and C turns slot 0 off, B again acknowledging the 800.

usage: home_guard_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import json
import os
import re
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
import two_consoles_session  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all, png  # noqa: E402
from home_session import screen  # noqa: E402

OPEN = "安全监控模式已开启!  (监视)"
CLOSED = "安全监控模式关闭  (监视)"
LAMP = "Desk lamp_A1B2_0101_A1B2_0100"
C_PASSWORD = "console-pw-three-5e7a"
# A text the signalling server received (it runs with --debug-texts): its time and the text.
RECV = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d) \S+ \[[^\]]*\] recv (.*)$")


def received_texts(signal_log):
    """[(seconds of the day, text)] the signalling server received, in order."""
    out = []
    if not os.path.exists(signal_log):
        return out
    for line in open(signal_log, errors="replace"):
        m = RECV.match(line.rstrip("\n"))
        if m:
            h, mi, s, ms = (int(x) for x in m.groups()[:4])
            out.append((h * 3600 + mi * 60 + s + ms / 1000.0, m.group(5)))
    return out


def relayed_commands(signal_log, sender, receiver, cmd):
    """[(seconds of the day, row id, dictionary)] of the 800 commands named |cmd| the signalling
    server received from |sender| for |receiver|, in order."""
    head = "800/%x/%x/" % (sender, receiver)
    out = []
    for at, text in received_texts(signal_log):
        if not text.startswith(head):
            continue
        row, _, body = text[len(head):].partition("/")
        try:
            d = json.loads(body)
        except ValueError:
            continue
        if isinstance(d, dict) and d.get("cmd") == cmd:
            out.append((at, row, d))
    return out


def switch_commands(signal_log, sender, device):
    """The "sh" commands |sender| sent |device|, as [(dictionary, acknowledged)]: acknowledged
    when |device|'s program answered with an 820 of the same row id at or after it."""
    texts = received_texts(signal_log)
    return [(d, any(t == "820/%x/%x/%s" % (sender, device, row) and when >= at for when, t in texts))
            for at, row, d in relayed_commands(signal_log, sender, device, "sh")]


def wait_acknowledged(session, consoles, sender, device, wanted, why):
    """Pumps |consoles| until an "sh" command from |sender| to |device| equal to |wanted| was
    relayed and acknowledged by the device's program."""
    log = os.path.join(session.dev.state, "signal.log")
    end = time.monotonic() + 60
    while (wanted, True) not in switch_commands(log, sender, device):
        if time.monotonic() > end:
            raise AssertionError("%s: the device never acknowledged %r; the server got %r"
                                 % (why, wanted, switch_commands(log, sender, device)))
        for c in consoles:
            c.pump(0.2)


def dev(port, path, body=None):
    """A control path of the development HTTP server: POSTs |body| as JSON, or GETs JSON."""
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data,
                                 method="POST" if data is not None else "GET")
    with urllib.request.urlopen(req, timeout=10) as r:
        out = r.read().decode()
    return json.loads(out) if data is None else out


def count(console, user, text):
    """How many of |user|'s messages in |console| hold exactly |text|."""
    answer = console.ask("messages " + user, lambda t: "> " in t)
    return sum(1 for line in answer.splitlines() if line.strip() == "them> " + text)


def tool(console, item, shown):
    """Taps |item| of the chat page's tool menu (opening the menu first when it is closed) until
    the screen shows what |shown| wants; returns that screen."""
    end = time.monotonic() + 60
    while True:
        s = screen(console, lambda s: "#chat." in s or shown(s), deadline=30)
        if shown(s):
            return s
        if ("#" + item + " ") not in s and not s.rstrip().endswith("#" + item):
            console.send("tap ToolMenu")
            screen(console, lambda s: ("#" + item) in s, deadline=30)
        console.send("tap " + item)
        try:
            return screen(console, shown, deadline=10)
        except AssertionError:
            if time.monotonic() > end:
                raise


def flip_slot0(session, console, device, sender, on, command, why):
    """From the guard's device status page back to the chat with B (1002), then the smart switch
    page: slot 0 turned on (or off) shows its new state, the server holds it, and B's program
    acknowledges the relayed |command|."""
    before, after = ("已关闭", "已开启") if on else ("已开启", "已关闭")
    console.send("back")
    console.send("back")
    screen(console, lambda s: "#chat.1002" in s and "[XDHomeGuardController]" not in s, deadline=30)
    tool(console, "Sensor", lambda s: "Desk lamp" in s and before in s)
    console.send("tap switch.0." + ("on" if on else "off"))
    screen(console, lambda s: after in s, deadline=30)
    assert dev(session.dev.http_port, "/_dev/home?owner=1002")["switches"][0]["state"] == ("1" if on else "0")
    wait_acknowledged(session, [console, device], sender, 1002, command, why)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    two_consoles_session.PASSWORDS[1003] = C_PASSWORD
    users = [{"idx": 1003, "id": "zunademo3", "password": C_PASSWORD, "nickname": "Demo Three"},
             {"idx": 1001, "buddies": [1002, 1003]}, {"idx": 1002, "buddies": [1001, 1003]},
             {"idx": 1003, "buddies": [1001, 1002]}]
    conf = TwoPeople.ATTACHMENTS + "home.status.url = http://127.0.0.1:{http_port}\n" \
                                   "home.switch.url = http://127.0.0.1:{http_port}\n"
    with TwoPeople("zuna-home-guard-", onair, signal_bin, zuna, extra_conf=conf, users=users,
                   signal_args=["--debug-texts"]) as session:
        port = session.dev.http_port
        tls = "https://127.0.0.1:%d" % session.dev.https_port
        dev(port, "/_dev/home", {"owner": 1002,
                                 "devices": [{"name": "Front door", "line": "door contact", "warning": False},
                                             {"name": "Kitchen smoke", "line": "smoke detector", "warning": True}],
                                 "switches": [{"slot": 0, "parts": LAMP, "state": "0"}]})
        outbox = os.path.join(session.root, "outbox")
        a = session.console("one", "mail.outbox = %s\n" % outbox)
        b = session.console("two")
        c = session.console("three", "home.status.url = %s\nhome.switch.url = %s\n" % (tls, tls))
        log_in_all([a, b, c])

        # The guard claim answers a command of A's.
        a.send("send 1002 GUARD")
        b.ask("messages 1001", lambda t: "them> GUARD" in t, deadline=60)
        b.send("send 1001 I am your GUARD")
        a.ask("guard", lambda t: "my guard 1002" in t, deadline=60)

        a.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
        a.send("tap ToolMenu")
        screen(a, lambda s: "#HomeGuard" in s and "#Sensor" in s, deadline=30)
        tool(a, "HomeGuard", lambda s: "[XDHomeGuardController]" in s and "#homeGuard.monitor.switch" in s)
        a.send("tap homeGuard.monitor.switch")
        end = time.monotonic() + 60
        while count(b, "1001", "GUARD") < 4:
            if time.monotonic() > end:
                raise AssertionError("B never got the three GUARD commands")
            b.pump(0.5)

        # B's reply: A's switch and alert, the stored state.
        b.send("send 1001 " + OPEN)
        a.ask("guard", lambda t: "Guard 1002=open" in t, deadline=60)
        screen(a, lambda s: "家庭监控已打开" in s, deadline=30)
        a.send("alert OK")
        # C's closing text changes nothing.
        c.send("send 1001 " + CLOSED)
        a.ask("messages 1003", lambda t: CLOSED in t, deadline=60)
        shown = a.ask("guard", lambda t: "guard:" in t)
        assert "Guard 1002=open" in shown and "1003" not in shown, shown
        screen(a, lambda s: "家庭监控已关闭" not in s and "[XDHomeGuardController]" in s)

        # Device status, then Reset.
        a.send("tap homeGuard.status")
        screen(a, lambda s: "Kitchen smoke" in s and "Warning" in s, deadline=30)
        a.send("tap deviceStatus.reset")
        screen(a, lambda s: "Kitchen smoke" in s and "Warning" not in s, deadline=30)
        assert not any(d["warning"] for d in dev(port, "/_dev/home?owner=1002")["devices"])

        # The smart switches: slot 0 on, then its end timer.
        flip_slot0(session, a, b, 1001, True, {"cmd": "sh", "address": "A1B2_Desk lamp_1", "key": "0101"}, "slot 0 on")
        a.send("tap switch.0.end")
        screen(a, lambda s: "end timer of switch 0" in s, deadline=30)
        a.send("settime timingView.picker 19:05")
        a.send("tap timingView.add")
        end = time.monotonic() + 30
        while dev(port, "/_dev/home?owner=1002")["switches"][0]["timer_end"] != "19:05":
            if time.monotonic() > end:
                raise AssertionError("the end timer never reached the server")
            a.pump(0.5)
        screen(a, lambda s: 'Label "19:05"' in s, deadline=30)
        wait_acknowledged(session, [a, b], 1001, 1002, {"cmd": "sh", "name": "Desk lamp", "st": "", "et": "19:05"},
                          "end timer")

        # The file manager: a picture to B, then by mail.
        docs = os.path.join(session.root, "one", "Documents")
        os.makedirs(docs, exist_ok=True)
        with open(os.path.join(docs, "garden.png"), "wb") as f:
            f.write(png(40, 30))
        a.send("back")
        screen(a, lambda s: "#chat.1002" in s and "[XDLightSensorController]" not in s, deadline=30)
        tool(a, "File", lambda s: "[FileManagerBoard]" in s and "garden.png" in s)
        a.send("row 0 0")
        screen(a, lambda s: "GRAlertView" in s and "Local Save" in s, deadline=30)
        a.send("tap Send")
        screen(a, lambda s: "[FileManagerBoard]" not in s, deadline=30)
        b.ask("messages 1001", lambda t: "them> (fl)" in t and "[attachment" in t, deadline=60)
        tool(a, "File", lambda s: "[FileManagerBoard]" in s)
        a.send("row 0 0")
        screen(a, lambda s: "GRAlertView" in s and "Email" in s, deadline=30)
        a.send("tap Email")
        screen(a, lambda s: "[MailComposer]" in s, deadline=30)
        a.send("tap mail.send")
        end = time.monotonic() + 30
        while not (os.path.isdir(outbox) and any(n.endswith(".eml") for n in os.listdir(outbox))):
            if time.monotonic() > end:
                raise AssertionError("no mail in the outbox")
            a.pump(0.5)
        mail = open(os.path.join(outbox, [n for n in os.listdir(outbox) if n.endswith(".eml")][0])).read()
        assert 'name="garden"' in mail and "image/png" in mail, mail[:400]
        # The composer went; a swipe deletes the picture, row and file.
        screen(a, lambda s: "[MailComposer]" not in s and "[FileManagerBoard]" in s, deadline=30)
        a.send("delete 0 0")
        screen(a, lambda s: "garden.png" not in s and "[FileManagerBoard]" in s, deadline=30)
        assert not os.path.exists(os.path.join(docs, "garden.png"))

        # Over https://: C commands B as well, then reads B's devices and turns slot 0 off.
        c.send("send 1002 GUARD")
        b.ask("messages 1003", lambda t: "them> GUARD" in t, deadline=60)
        b.send("send 1003 I am your GUARD")
        c.ask("guard", lambda t: "my guard 1002" in t, deadline=60)
        c.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
        tool(c, "HomeGuard", lambda s: "[XDHomeGuardController]" in s and "#homeGuard.status" in s)
        c.send("tap homeGuard.status")
        screen(c, lambda s: "Front door" in s and "Kitchen smoke" in s and "Running" in s, deadline=30)
        flip_slot0(session, c, b, 1003, False, {"cmd": "sh", "address": "A1B2_Desk lamp_0", "key": "0100"},
                   "slot 0 off over https")
        session.quit_all()
    print("home guard session: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
