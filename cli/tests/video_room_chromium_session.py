#!/usr/bin/env python3
"""A Zuna console and headless chromium in one video room on the development EasyRTC server: the
console joins with "roomview 1001", chromium opens the server's room page for room 1001 with its
fake camera playing the console's "cameraclip" (the camera stand-in's stamped pictures) and calls
it. The console reports chromium's pictures at 640x480, the clip's frame numbers read from them
rising; the page reports our
pictures decoded on its remote video element at 640x480, with the front camera's stamps (frame
numbers, no back-camera bit) read from their first rows, rising. Then the console shares its
window with "screenroom 1001": chromium decodes the window's pictures at 640x480, without rising
camera stamps. The page keeps one video codec, VP9 by default (the one the console prefers), both
ways; with "--codec VP8" the session ends before the window is shared.

Usage: video_room_chromium_session.py <zuna> <devserver/easyrtc/server.js> [--codec VP8|VP9] [chromium]
Runs in a network namespace of its own, chromium with its background requests, updates and
metrics turned off, trusting the development CA in its own NSS store."""
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import time
import urllib.request

from pty_console import die_with_test, in_own_network, process_list, run_session
from video_room_session import BACK, HOST, JOINED, PICTURES, room_console, start_room_server

CHROMIUM_FLAGS = [
    "--headless=new", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-domain-reliability", "--disable-breakpad",
    "--disable-features=MediaRouter,OptimizationHints,Translate", "--no-first-run",
    "--no-default-browser-check", "--metrics-recording-only", "--disable-gpu",
    "--enable-logging=stderr", "--log-level=0",
]


CLIP_FRAMES = 120
# A "roomview" line's stamp readings: rising ones of all.
RISING = re.compile(r"stamps rising (\d+) of (\d+)")


def camera_clip(zuna, root):
    """The camera stand-in's stamped front-camera pictures as a Y4M clip of CLIP_FRAMES pictures
    under |root|, written by the console |zuna|, and chromium's flag that plays it as its camera."""
    clip = os.path.join(root, "camera.y4m")
    zuna.ask("cameraclip %s %d" % (clip, CLIP_FRAMES), lambda a: "cameraclip: wrote %d pictures" % CLIP_FRAMES in a)
    return "--use-file-for-fake-video-capture=" + clip


def chromium_home(root, ca):
    """A home folder under |root| for chromium, whose own NSS store ($HOME/.pki/nssdb) trusts the
    development CA |ca| that signed the EasyRTC server's certificate."""
    if shutil.which("certutil") is None:
        raise AssertionError("certutil (libnss3-tools) is not installed")
    home = os.path.join(root, "chromium-home")
    db = "sql:" + os.path.join(home, ".pki", "nssdb")
    os.makedirs(os.path.join(home, ".pki", "nssdb"), exist_ok=True)
    subprocess.run(["certutil", "-N", "--empty-password", "-d", db], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-t", "C,,", "-n", "zuna-dev", "-i", ca, "-d", db], check=True,
                   capture_output=True)
    return home


def reports(ca):
    ctx = ssl.create_default_context(cafile=ca)
    with urllib.request.urlopen("https://%s:8443/_dev/report" % HOST, context=ctx, timeout=10) as r:
        return json.loads(r.read().decode())


def chromium_said(log):
    """The end of chromium's log without its complaints about the missing D-Bus."""
    lines = [l for l in open(log, errors="replace").read().splitlines() if "dbus" not in l]
    return "\n".join(lines[-60:])


def wait_for(what, check, chromium, log, deadline=90.0):
    """Polls |check| until it returns something true; fails loudly when chromium stops first."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = check()
        if found:
            return found
        if chromium.poll() is not None:
            raise AssertionError("chromium stopped (%s) before %s:\n%s" % (chromium.returncode, what,
                                                                         chromium_said(log)))
        time.sleep(0.2)
    raise AssertionError("no %s in time" % what)


def session(home, stack):
    exe, server_js = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    codec = "VP9"
    if "--codec" in rest:
        at = rest.index("--codec")
        codec = rest[at + 1]
        del rest[at:at + 2]
    browser = rest[0] if rest else "chromium"
    if shutil.which(browser) is None:
        raise AssertionError("chromium (%s) is not installed" % browser)
    procs = process_list(stack)
    ca = start_room_server(home, server_js, procs)
    zuna = room_console(exe, home, "console", ca, stack, deadline=90.0)
    zuna.send("roomview 1001")
    my_id = JOINED.search(zuna.ask("roomview", lambda a: JOINED.search(a) is not None)).group(1)

    # Chromium joins the room and calls the console.
    log = os.path.join(home, "chromium.log")
    profile = os.path.join(home, "chromium-profile")
    argv = [browser] + CHROMIUM_FLAGS + [
        camera_clip(zuna, home), "--user-data-dir=" + profile,
        "https://%s:8443/?room=1001&mode=member&codec=%s" % (HOST, codec)]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    chromium = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=open(log, "wb"),
                                stderr=subprocess.STDOUT, preexec_fn=die_with_test,
                                env=dict(os.environ, HOME=chromium_home(home, ca)))
    procs.append(chromium)

    # The console receives chromium's camera at 640x480: the clip's pictures, their frame numbers
    # rising but where the clip starts again.
    def from_browser(answer):
        last = answer.rfind("roomview: room 1001")
        found = [m for m in PICTURES.findall(answer[last:]) if m[0] != my_id and int(m[3]) > 9]
        rising = RISING.findall(answer[last:])
        return found[-1] + rising[-1] if found and rising and int(rising[-1][1]) >= 30 else None
    try:
        answer = zuna.ask("roomview", from_browser, deadline=90.0)
    except AssertionError as e:
        raise AssertionError("%s\nchromium (%s):\n%s" % (e, chromium.poll(), chromium_said(log)))
    peer, how, _, count, width, height, newest, rose, read = from_browser(answer)
    assert how == "answered", (peer, how)
    assert (int(width), int(height)) == (640, 480), (width, height)
    assert 0 <= int(newest) < CLIP_FRAMES, newest
    # The clip starts again every CLIP_FRAMES pictures; chromium's encoder may skip some.
    assert int(rose) >= int(read) - 1 - int(read) // 20, (rose, read)

    # The page decodes our pictures at 640x480 and reads the front camera's rising frame numbers.
    def ours():
        mine = [r for r in reports(ca) if r.get("peer") == my_id and r.get("me") == peer]
        stamps = [s for r in mine for s in r.get("stamps", [])]
        sized = [r for r in mine if (r.get("width"), r.get("height")) == (640, 480)]
        return (mine, stamps) if sized and len(stamps) >= 20 else None
    mine, stamps = wait_for("stamps of our pictures in chromium's reports", ours, chromium, log)
    assert all(0 <= s < BACK for s in stamps), stamps
    rising = sum(1 for a, b in zip(stamps, stamps[1:]) if b > a)
    assert rising >= 0.9 * (len(stamps) - 1), stamps
    decoded = [s.get("framesDecoded", 0) for r in mine for s in r.get("stats", []) if s.get("type") == "inbound-rtp"]
    assert decoded and max(decoded) >= 20, decoded
    # Both ways in the page's one codec.
    codecs = {(s.get("type"), s.get("mimeType")) for r in mine for s in r.get("stats", []) if s.get("mimeType")}
    assert codecs == {("inbound-rtp", "video/" + codec), ("outbound-rtp", "video/" + codec)}, codecs

    zuna.send("roomview stop")
    zuna.expect(b"roomview: left")
    if codec != "VP9":
        zuna.quit()
        print("video room with chromium in %s passed: %s pictures from chromium, stamps rising %s of %s; chromium "
              "decoded %d of ours, stamps %d..%d" % (codec, count, rose, read, max(decoded), stamps[0], stamps[-1]))
        return

    # The console shares its window into the room instead: it calls chromium, which decodes the
    # window's pictures at 640x480, in which no camera frame numbers rise.
    zuna.send("screenroom 1001")
    zuna.expect(b"screenroom: sharing the key window into room 1001")
    status = zuna.ask("screenroom", lambda a: re.search(r"joined as \S+, 2 in the room, sending to 1\r?\n  " +
                                                        re.escape(peer) + " called, connected", a) is not None,
                      deadline=90.0)
    screen_id = re.findall(r"screenroom: room 1001, joined as (\S+),", status)[-1]

    def window_shown():
        seen = [r for r in reports(ca) if r.get("peer") == screen_id and r.get("me") == peer]
        sized = [r for r in seen if (r.get("width"), r.get("height")) == (640, 480)]
        frames = [s.get("framesDecoded", 0) for r in sized for s in r.get("stats", []) if s.get("type") == "inbound-rtp"]
        return seen if frames and max(frames) >= 20 else None
    shown = wait_for("the shared window decoded in chromium", window_shown, chromium, log)
    window_stamps = [s for r in shown for s in r.get("stamps", [])]
    window_rising = sum(1 for a, b in zip(window_stamps, window_stamps[1:]) if b > a)
    assert window_rising <= 2, window_stamps
    zuna.send("screenroom stop")
    zuna.expect(b"screenroom: stopped")
    zuna.quit()
    print("video room with chromium passed: %s pictures from chromium, stamps rising %s of %s; chromium "
          "decoded %d of ours, stamps %d..%d; it decoded our shared window (readings %r)" % (
              count, rose, read, max(decoded), stamps[0], stamps[-1], window_stamps[:8]))


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-videoroom-chromium-", session,
                         logs=("easyrtc.log", "chromium.log", "console/Library/Caches/zuna.log")))
