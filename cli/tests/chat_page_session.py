#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports. The first opens the chat page of the second ("chat zunademo2") and sends
each kind from it: a text, a sticker, a file, two album pictures, a camera picture through the
preview, a voice memo, a movie, and then a text in their group. The second lists each once; the server
holds the very bytes of the first's files; the first's rows end delivered.

usage: chat_page_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import hashlib
import json
import os
import random
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import Console, TwoPeople, log_in_all, png  # noqa: E402

DEADLINE = 90.0


class PageConsole(Console):
    def say(self, line, expect=None):
        """Types |line| and waits for the prompt after it (and |expect| in the answer)."""
        mark = self.send(line)
        end = time.monotonic() + 20
        while True:
            self.pump(0.2)
            answer = self.seen[mark:].decode(errors="replace")
            if (expect is None or expect in answer) and "> " in answer:
                return answer
            if time.monotonic() > end:
                raise AssertionError("%r: no answer%s:\n%s" % (line, "" if expect is None else " with " + expect,
                                                               answer[-2000:]))



def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-chat-page-", onair, signal_bin, zuna) as session:
        root, consoles, dev = session.root, session.consoles, session.dev
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        opener.open(urllib.request.Request(
            "http://127.0.0.1:%d/_dev/groups" % dev.http_port, method="POST",
            data=json.dumps([{"gid": 1, "name": "Page group", "members": [1001, 1002]}]).encode()),
            timeout=10).read()

        one, two = session.console("one", kind=PageConsole), session.console("two", kind=PageConsole)
        log_in_all(consoles)

        outside = os.path.join(root, "outside")
        os.makedirs(outside)
        rng = random.Random(11)
        inputs = {"notes.pdf": bytes(rng.randrange(256) for _ in range(30000)),
                  "memo.amr": b"#!AMR\n" + bytes([0x3c] + [0] * 31) * 150,
                  "a.png": png(64, 48, 1), "b.png": png(48, 64, 2), "shot.png": png(80, 60, 3)}
        for name, data in inputs.items():
            with open(os.path.join(outside, name), "wb") as f:
                f.write(data)
        path = lambda n: os.path.join(outside, n)  # noqa: E731
        # A movie made by GStreamer (H.264 and AAC in MP4).
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                        "video/x-raw,width=1280,height=720,framerate=30/1", "!", "x264enc", "speed-preset=ultrafast",
                        "!", "h264parse", "!", "mp4mux", "name=m", "!", "filesink", "location=" + path("clip.mp4"),
                        "audiotestsrc", "num-buffers=44", "samplesperbuffer=1024", "!",
                        "audio/x-raw,rate=44100,channels=2", "!", "audioconvert", "!", "avenc_aac", "!", "aacparse",
                        "!", "m."], check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        one.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
        one.say("say hello from the page")
        refused = one.say("say not <Z> this", expect="say: ")
        assert "<Z>" in refused, refused
        one.say("say (g.f007)")
        one.say("attach file", expect="file manager open")
        one.say("pick " + path("notes.pdf"))
        one.say("attach album", expect="album open")
        one.say("pick %s %s" % (path("a.png"), path("b.png")))
        one.say("attach camera", expect="camera open")
        one.say("pick " + path("shot.png"), expect="preview")
        one.say("pick")
        one.say("attach voice", expect="recording")
        one.say("pick " + path("memo.amr"))
        one.say("attach movie", expect="movie picker open")
        one.say("pick " + path("clip.mp4"))

        def arrived(text):
            return (text.count("them> hello from the page") == 1 and text.count("them> (g.f007)") == 1
                    and text.count("them> (PDF)") == 1 and text.count("them> (iMG)") == 3
                    and text.count("them> (Vm)") == 1 and text.count("them> (fl)") == 1
                    and "not <Z>" not in text
                    and "not downloaded" not in text)
        two.ask("messages 1001", arrived, deadline=120)
        one.ask("messages 1002", lambda t: t.count("(delivered)") == 8 and "(pending)" not in t, deadline=120)

        # The group: the page of the group sends the group form, the second receives it once.
        one.ask("chat 100000001", lambda t: "#chat.100000001" in t, deadline=30)
        one.say("say hello group")
        two.ask("messages 100000001", lambda t: t.count("them> hello group") == 1, deadline=120)

        # The server holds exactly the bytes of each file the first sent from its Documents.
        sent_docs = os.path.join(one.home, "Documents")
        server_files = os.path.join(dev.state, "files")
        served = set()
        for folder, _, names in os.walk(server_files):
            for n in names:
                with open(os.path.join(folder, n), "rb") as f:
                    served.add(hashlib.sha256(f.read()).hexdigest())
        sent = 0
        for n in os.listdir(sent_docs):
            full = os.path.join(sent_docs, n)
            if n.endswith(".mp4.jpg"):
                continue  # the video's thumbnail stays on this device
            if not os.path.isfile(full) or not (n.endswith(".jpg") or n.endswith(".mp4") or n in ("notes.pdf", "memo.amr")):
                continue
            with open(full, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            assert digest in served, "%s is not on the server as it was sent" % n
            sent += 1
        assert sent == 6, "expected 6 sent files in Documents, found %d" % sent

        for c in consoles:
            assert "hello from the page" not in c.log(), "a message text reached the log"
            assert "notes.pdf" not in c.log(), "a file name reached the log"
        session.quit_all()
    print("chat page session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
