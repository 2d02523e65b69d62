#!/usr/bin/env python3
"""A call started from the chat page between two people, each on a zuna console in a
pseudo-terminal, through the development servers and their SIP server (kamailio), all on free
loopback ports; each program has a file sound card.

The first opens the chat with the second and taps the tool menu's Call: its call screen reads
"Calling...", the second's "Incoming call". The second taps Answer, both show the talk time, the
first taps End: both screens close and the first's open chat page shows the call's log message
("(COt)" with the duration), the second's conversation holds "(ICc)".

usage: chat_page_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import os
import shutil
import socket
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
from call_screen_session import talk_seconds  # noqa: E402
from chat_page_walk_session import bubbles  # noqa: E402
from console_sip_session import free_port, start_kamailio  # noqa: E402
from pty_console import DevServers  # noqa: E402
from two_consoles_session import Console, PASSWORDS, log_in_both, print_logs, tear_down  # noqa: E402

DEADLINE = 90.0


def main() -> int:
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    root = tempfile.mkdtemp(prefix="zuna-chat-call-")
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs, consoles = [], []
    try:
        udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
        dev = DevServers(root, onair, signal_bin,
                         ["1001:zunademo:%s:Demo" % PASSWORDS[1001], "1002:zunademo2:%s:Demo Two" % PASSWORDS[1002]],
                         procs, users=[{"idx": 1001, "buddies": [1002]}, {"idx": 1002, "buddies": [1001]}],
                         deadline=DEADLINE,
                         onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp])
        kamailio_log = start_kamailio(dev, procs, sip_cfg, udp, tls, DEADLINE)
        for name, hz in (("one", 440), ("two", 1000)):
            conf = os.path.join(root, name + ".conf")
            shutil.copy(dev.conf, conf)
            with open(conf, "a") as f:
                f.write("sound.device = virtual\nsound.virtual.capture = sine:%d\n"
                        "sound.virtual.playback = wav:%s\n" % (hz, os.path.join(root, name + "-played.wav")))
            consoles.append(Console(zuna, os.path.join(root, name), conf))
        one, two = consoles
        log_in_both(consoles)

        def screen_shows(console, *texts, deadline=60):
            return console.ask("dump", lambda t: all(x in t for x in texts), deadline=deadline)

        # The call button of the chat page's tool menu.
        one.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
        one.send("tap ToolMenu")
        screen_shows(one, '"Call"', deadline=20)
        one.send("tap Call")
        try:
            screen_shows(two, '"Incoming call"', '"Answer"', '"End"')
        except AssertionError:
            raise AssertionError("the call never reached the second; SIP server log:\n%s"
                                 % open(kamailio_log.name, errors="replace").read()[-3000:])
        screen_shows(one, "DQCallingBoard", '"Calling..."', '"End"')
        two.send("tap Answer")
        for console in (one, two):
            console.ask("dump", lambda t: talk_seconds(t) is not None, deadline=60)
        one.send("tap End")
        # The call screen goes and the chat page is back, with the call's log message.
        one.ask("dump", lambda t: "DQCallingBoard" not in t and "Duration" in bubbles(t), deadline=60)
        two.ask("dump", lambda t: "DQCallingBoard" not in t, deadline=60)
        one.ask("messages zunademo2", lambda t: "(COt) Duration" in t, deadline=30)
        two.ask("messages zunademo", lambda t: "(ICc) Duration" in t, deadline=30)

        for c in consoles:
            c.send("quit")
            c.expect(b"bye")
        print("chat page call passed")
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        print_logs(root)
        return 1
    finally:
        tear_down(consoles, procs, root)


if __name__ == "__main__":
    sys.exit(main())
