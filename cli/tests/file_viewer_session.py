#!/usr/bin/env python3
"""Two people on two zuna consoles through development servers on free loopback ports, the second
on a phone or, with --tablet, on a tablet. The first (zunademo) sends the second a picture, a 3 s MP4 made by
GStreamer, a three-page PDF and a GB 18030 text made by iconv; the second's file viewer gives the
picture's size, 0:03, the pages and the text. The second doodles a red stroke on the picture,
saves it and sends the doodle with the viewer's Send to the first and to Joanna, both picked on
the user picker: the doodle (its stroke read back by the vips program) reaches the server as one
file message to each, and the first's Documents. A camera picture from the second's chat page
opens in the viewer; a stroke drawn there and Send give the first a picture with that stroke. The
server's vid.php answers the stored video by name, 404 else; the viewer opened on the stored
video's address downloads it and gives its length.

usage: file_viewer_session.py <zuna> <zuna-signal-server> <onair_server.py> [--tablet]
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all, png  # noqa: E402


def need(program):
    if shutil.which(program) is None:
        raise AssertionError("%s is missing: the test cannot make its files" % program)


def run(argv):
    subprocess.run(argv, check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def pdf(pages):
    """A PDF of |pages| empty pages with a correct cross-reference table."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (3 + i) for i in range(pages)), pages)]
    objects += ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"] * pages
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def find_by_bytes(folder, data, deadline=60):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        for n in os.listdir(folder) if os.path.isdir(folder) else []:
            p = os.path.join(folder, n)
            if os.path.isfile(p) and not n.startswith("."):
                with open(p, "rb") as f:
                    if f.read() == data:
                        return p
        time.sleep(0.2)
    have = {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)} if os.path.isdir(folder) else {}
    raise AssertionError("no file in %s holds the %d bytes sent (have %s)" % (folder, len(data), have))


def pixel(path, x, y):
    out = subprocess.run(["vips", "getpoint", path, str(x), str(y)], check=True, timeout=60,
                         capture_output=True, text=True).stdout.split()
    return [int(float(v)) for v in out]


def on_picture(point, picture_size, canvas_size):
    """The pixel of the picture under the canvas's |point|, the canvas stretched over the picture."""
    return int(point * picture_size / canvas_size + 0.5)


def is_red(path, x, y):
    return pixel(path, x, y)[:3] == [255, 0, 0]


def picker_friends(text):
    """The friends the user picker lists, each with its box: ["Demo[x]", "Joanna[ ]"]."""
    if "pickup: " not in text or "; friends" not in text:
        return []
    listed = text.split("; friends", 1)[1].split("; contacts", 1)[0]
    return re.findall(r"\S.*?\[[x ]\]", listed)


def draw_red_line(console):
    """Edit, the red pen, a line across the page's middle, and the button that ends the drawing."""
    console.send("tap fileViewer.edit")
    console.ask("dump", lambda t: "fileViewer.canvas" in t, deadline=10)
    console.ask("tap fileViewer.pen", lambda t: "> " in t, deadline=10)
    console.ask("tap color.red", lambda t: "> " in t, deadline=10)
    console.ask("touch fileViewer.canvas 10,333 200,333 365,333", lambda t: "> " in t, deadline=10)
    console.send("tap fileViewer.edit")


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    tablet = sys.argv[4:] == ["--tablet"]
    # The doodle canvas covers the viewer's page: the phone's screen, or the tablet's right column.
    canvas_w, canvas_h = (703, 768) if tablet else (375, 667)
    for program in ("gst-launch-1.0", "iconv", "vips"):
        need(program)
    # Joanna, a friend of the second person, never signs in: the server keeps her file.
    users = [{"idx": 1003, "id": "zunademo3", "password": "console-pw-three-7f3a", "nickname": "Joanna",
              "buddies": [1002]},
             {"idx": 1001, "buddies": [1002]}, {"idx": 1002, "buddies": [1001, 1003]}]
    with TwoPeople("zuna-file-viewer-", onair, signal_bin, zuna, users=users) as session:
        root, consoles = session.root, session.consoles
        b, a = session.console("one"), session.console("two", tablet=tablet)
        log_in_all(consoles)

        outside = os.path.join(root, "outside")
        os.makedirs(outside)
        files = {}
        picture = os.path.join(outside, "white.png")
        with open(picture, "wb") as f:
            f.write(png(375, 667))
        clip = os.path.join(outside, "clip.mp4")
        run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=75", "pattern=red", "!",
             "video/x-raw,width=160,height=120,framerate=25/1", "!", "x264enc", "speed-preset=ultrafast", "!",
             "h264parse", "!", "mp4mux", "!", "filesink", "location=" + clip])
        report = os.path.join(outside, "report.pdf")
        with open(report, "wb") as f:
            f.write(pdf(3))
        utf8 = os.path.join(outside, "notes.utf8")
        with open(utf8, "w", encoding="utf-8") as f:
            f.write("中文 <b>plain</b>\n")
        notes = os.path.join(outside, "notes.txt")
        run(["iconv", "-f", "UTF-8", "-t", "GB18030", utf8, "-o", notes])
        for p in (picture, clip, report, notes):
            with open(p, "rb") as f:
                files[p] = f.read()
            b.send("sendfile 1002 " + p)

        a.ask("messages 1001", lambda t: t.count("them> (iMG)") == 1 and t.count("them> (fl)") == 3
              and "not downloaded" not in t, deadline=120)
        docs = os.path.join(a.home, "Documents")
        got = {p: find_by_bytes(docs, data) for p, data in files.items()}

        # Each file in the viewer: what the page says it shows.
        wanted = {picture: "picture 375 × 667", clip: "video 0:03, 160 × 120", report: "PDF, 3 pages",
                  notes: "中文 <b>plain</b>"}
        for p, says in wanted.items():
            a.send("page DQFileViewer " + got[p])
            a.ask("dump", lambda t, s=says: s in t, deadline=60)
            if p == notes:
                a.ask("dump", lambda t: "text" in t and "&lt;b&gt;" not in t, deadline=10)
            if p != picture:
                a.ask("back", lambda t: "> " in t, deadline=10)

        # A red stroke across the picture's middle, saved as a new picture, once the text's page
        # has gone: while it slides away its own Edit button is still on the screen.
        a.ask("dump", lambda t: "picture 375 × 667" in t and "中文" not in t, deadline=30)
        draw_red_line(a)
        a.ask("dump", lambda t: "fileViewer.page" in t and "fileViewer.canvas" not in t, deadline=10)
        doodles = [n for n in os.listdir(docs) if n.endswith(".png") and n[:2] == "20" and ":" in n]
        assert len(doodles) == 1, "one doodle saved, have %s" % sorted(os.listdir(docs))
        doodle = os.path.join(docs, doodles[0])
        # The canvas is stretched over the picture (375 × 667): the stroke, 3 points wide at y 333
        # from x 10 to 365, lies at 333 on the phone and 289.2 on the tablet, and ends at 365 or 194.7.
        y, past = on_picture(333, 667, canvas_h), int(on_picture(371, 375, canvas_w)) + 1
        assert is_red(doodle, 100, y), "the doodle has no red stroke: %s" % pixel(doodle, 100, y)
        assert not is_red(doodle, past, y), "the stroke reaches past its end: %s" % pixel(doodle, past, y)
        assert pixel(doodle, 100, 100)[:3] == [0x30, 0x80, 0xc0], "the picture changed off the stroke"

        # The viewer's Send with the doodle open: the user picker lists the friends alone; the
        # first person and Joanna are picked, and each gets a file message.
        a.ask("back", lambda t: "> " in t, deadline=10)
        a.send("page DQFileViewer " + doodle)
        a.ask("dump", lambda t: "picture 375 × 667" in t, deadline=30)
        a.send("tap fileViewer.send")
        a.ask("pickup", lambda t: len(picker_friends(t)) == 2 and "Joanna[ ]" in picker_friends(t), deadline=10)
        a.ask("pickup tick 1001", lambda t: sum(f.endswith("[x]") for f in picker_friends(t)) == 1, deadline=10)
        a.ask("pickup tick Joanna", lambda t: picker_friends(t).count("Joanna[x]") == 1 and
              all(f.endswith("[x]") for f in picker_friends(t)), deadline=10)
        a.ask("pickup go", lambda t: "pickup: go" in t, deadline=10)
        a.ask("dump", lambda t: "fileViewer.page" in t and "#pickFriends" not in t, deadline=10)
        with open(doodle, "rb") as f:
            doodle_bytes = f.read()
        b.ask("messages 1002", lambda t: "them> (fl)" in t and "not downloaded" not in t, deadline=120)
        # The first person's Documents get the doodle's very bytes, its name's spaces and colons
        # notwithstanding.
        find_by_bytes(os.path.join(b.home, "Documents"), doodle_bytes)
        # The server stored the doodle's very bytes as a file for the first person.
        digest = hashlib.sha256(doodle_bytes).hexdigest()
        with urllib.request.urlopen("http://127.0.0.1:%d/_dev/uploads" % session.dev.http_port, timeout=10) as r:
            uploads = json.load(r)
        sent = [u for u in uploads if u["sha256"] == digest]
        assert sorted(str(u["to"]) for u in sent) == ["1001", "1003"] and \
            all(u["script"] == "uploadfiles_zuna.php" for u in sent), \
            "the doodle was not sent as one file message to each picked friend: %s" % uploads
        # vid.php answers a stored upload by its name, and nothing else.
        stored = [u["stored"] for u in uploads if u["fn"] == "clip.mp4"]
        assert len(stored) == 1, uploads
        base = "http://127.0.0.1:%d/onair/vid.php?fn=" % session.dev.http_port
        with urllib.request.urlopen(base + urllib.parse.quote(stored[0]), timeout=10) as r:
            assert r.status == 200 and r.read() == files[clip], "vid.php did not answer the stored video"
        for name in ("no-such.mp4", "../../../etc/passwd", ".", ""):
            try:
                urllib.request.urlopen(base + urllib.parse.quote(name), timeout=10)
                raise AssertionError("vid.php answered %r" % name)
            except urllib.error.HTTPError as e:
                assert e.code == 404, (name, e.code)
        # The stored video opened by its address is downloaded whole and plays from the copy.
        a.ask("back", lambda t: "> " in t, deadline=10)
        a.send("page DQFileViewer http://127.0.0.1:%d/files/%s" % (session.dev.http_port, stored[0]))
        a.ask("dump", lambda t: "video 0:03, 160 × 120" in t, deadline=60)
        cached = [n for n in os.listdir(os.path.join(a.home, "Library", "Caches")) if n.startswith("viewer-video-")]
        assert len(cached) == 1, cached
        with open(os.path.join(a.home, "Library", "Caches", cached[0]), "rb") as f:
            assert f.read() == files[clip], "the downloaded video differs from the one sent"

        # The chat page's camera picture goes through the viewer: Edit, a red stroke, Send. The
        # first person gets the drawn copy as a picture message, the stroke in its pixels.
        a.ask("back", lambda t: "> " in t, deadline=10)
        a.ask("chat 1001", lambda t: "#chat.1001" in t, deadline=30)
        a.ask("attach camera", lambda t: "camera open" in t, deadline=10)
        a.ask("pick " + picture, lambda t: "preview in the file viewer" in t, deadline=30)
        # The camera picture was saved to fit 1920: 375 × 667 became 1079 × 1920.
        a.ask("dump", lambda t: "fileViewer.page" in t and "picture 1079 × 1920" in t, deadline=30)
        before = set(os.listdir(docs))
        draw_red_line(a)
        a.ask("dump", lambda t: "#chat.1001" in t and "fileViewer.page" not in t, deadline=10)
        drawn = [n for n in set(os.listdir(docs)) - before if n.endswith(".png") and not n.startswith(".")]
        assert len(drawn) == 1, "one drawn copy saved, have new %s" % sorted(set(os.listdir(docs)) - before)
        with open(os.path.join(docs, drawn[0]), "rb") as f:
            drawn_bytes = f.read()
        b.ask("messages 1002", lambda t: t.count("them> (iMG)") == 1 and "not downloaded" not in t, deadline=120)
        received = find_by_bytes(os.path.join(b.home, "Documents"), drawn_bytes)
        # The canvas is stretched over 1079 × 1920: y 333 is pixel 958.6 on the phone, 832.5 on the
        # tablet.
        y = on_picture(333, 1920, canvas_h)
        assert is_red(received, 288, y), "the sent picture has no red stroke: %s" % pixel(received, 288, y)
        assert not is_red(received, 288, 300), "the sent picture is red off the stroke"
        session.quit_all()
    print("file viewer session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
