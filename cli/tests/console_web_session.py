#!/usr/bin/env python3
"""A person's web page and doodle on the console, against the development servers on the ports
scripts/run.sh gives them (the HTTP server on 127.0.0.1:8080), logged in as the demo user, on a
phone and again on a tablet:
- "page DQWebViewBoard http://127.0.0.1:8080/web/index.html" shows the page's text and its
  waiting bar stops; "link 2" opens the news page above it; "back" loads the index again (two
  GETs of it reach the server).
- "page WidgetGallery" opens the widget gallery: its alert's first action, the toggle and a radio
  button each report on the page's status line, and "Kit" opens the kit's page.
- "doodle" opens the canvas; "touch canvas" draws a stroke with a finger; "canvas-save" writes
  the doodle as PNG, where libvips (the vips command) finds ink along the stroke only; and
  "screenshot" writes the window with the stroke in it.

The fixed port asks for a network namespace of the test's own (loopback only), made by re-running
itself under "unshare --net".

usage: console_web_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import subprocess
import sys
import time

from pty_console import DevServers, PtyProgram, console_env, in_own_network, log_in, process_list, requests, run_session

DEADLINE = 60.0
PASSWORD = "console-web-7c2d"
INDEX = "http://127.0.0.1:8080/web/index.html"
LOGS = ("devservers/http.log", "devservers/signal.log", "phone/Library/Caches/zuna.log",
        "tablet/Library/Caches/zuna.log")


def screen_with(program, text, since, without=None):
    """The first whole screen printed after offset |since| that shows |text| (and not |without|)."""
    end = time.monotonic() + program.deadline
    while True:
        seen = program.seen[since:].decode(errors="replace")
        for screen in seen.split("---- screen ----")[1:]:
            if "----------------" not in screen:
                continue
            screen = screen[:screen.find("----------------")]
            if text in screen and (without is None or without not in screen):
                return screen
        if time.monotonic() > end:
            raise AssertionError("never saw a screen with %r%s:\n%s" % (
                text, "" if without is None else " without %r" % without, program.shown()))
        program.pump(0.5)


def log_in_on_tablet(zuna, user, password):
    """The tablet's login board: user name, password, login; returns once the tab bars show."""
    zuna.expect(b"[RegisterEntry]")
    zuna.expect(b"> ")
    zuna.send("type username " + user)
    zuna.expect(b"DQUITextField #username \"%s\"" % user.encode())
    zuna.send("type password " + password)
    zuna.send("tap login")
    zuna.expect(b"RightTabBarViewController")


def index_gets(port):
    return sum(1 for r in requests(port) if r["method"] == "GET" and r["path"] == "/web/index.html")


def web_page(zuna, port):
    before = index_gets(port)
    mark = zuna.send("page DQWebViewBoard " + INDEX)
    shown = screen_with(zuna, "Welcome to Zuna", mark, without="(loading)")
    assert "[DQWebViewBoard]" in shown, shown
    assert 'WebView "Zuna on the web"' in shown, shown
    assert "[image Zuna logo]" in shown and "News of the week [2]" in shown, shown
    assert "(waiting)" not in shown and "(loading)" not in shown, shown
    assert "changed by a script" not in shown, shown

    mark = zuna.send("link 2")
    shown = screen_with(zuna, "Group video rooms now hold eight people.", mark)
    assert '[DQWebViewBoard] "News of the week"' in shown, shown

    mark = zuna.send("back")
    # The board below loads its page again: while the reload is out its waiting bar turns (a
    # screen printed then shows both marks; on loopback the reload may come in before the console
    # prints, so that screen is not waited for), and once it is in the page shows without them.
    shown = screen_with(zuna, "Welcome to Zuna", mark, without="(loading)")
    assert "Group video rooms" not in shown and "(waiting)" not in shown, shown
    for screen in zuna.seen[mark:].decode(errors="replace").split("---- screen ----")[1:]:
        if "(loading)" in screen:
            assert "(waiting)" in screen, screen
    gets = index_gets(port) - before
    assert gets == 2, "the index was fetched %d time(s), not twice" % gets

    mark = zuna.send("link 9")
    zuna.expect(b"link: the page has 5 link(s), no [9]", since=mark)
    mark = zuna.send("back")
    zuna.expect(b"----------------", since=mark)


def gallery(zuna):
    mark = zuna.send("page WidgetGallery")
    shown = screen_with(zuna, "[WidgetGallery]", mark)
    assert 'DQUIButton #galleryKit "Kit"' in shown and "DQWaitingView #galleryDots (waiting)" in shown, shown
    mark = zuna.send("tap galleryAlert")
    shown = screen_with(zuna, "[AlertController]", mark)
    assert 'Button "Photo library"' in shown and 'Button "Take a picture"' in shown, shown
    mark = zuna.send("tap Photo library")
    shown = screen_with(zuna, 'Label #galleryStatus "alert PhotoGallery"', mark)
    assert "[AlertController]" not in shown, shown
    for tap, status in (("galleryToggle", "toggle on"), ("galleryRadio3", "radio 3 on")):
        mark = zuna.send("tap " + tap)
        screen_with(zuna, 'Label #galleryStatus "%s"' % status, mark)
    mark = zuna.send("tap galleryKit")
    shown = screen_with(zuna, "[KitGallery]", mark)
    assert "RichLabel #kitRich" in shown and "(1 link)" in shown, shown
    mark = zuna.send("back")
    screen_with(zuna, "[WidgetGallery]", mark, without="[KitGallery]")
    mark = zuna.send("back")
    zuna.expect(b"----------------", since=mark)


def vips(*args, program="vips"):
    return subprocess.run([program] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout


def alpha_max(png, work, left, top, width, height):
    """The largest alpha value in a rectangle of |png|, as libvips reads it."""
    alpha = os.path.join(work, "alpha.v")
    part = os.path.join(work, "part.v")
    vips("extract_band", png, alpha, 3)
    vips("crop", alpha, part, left, top, width, height)
    return float(vips("max", part).strip())


def doodle(zuna, home):
    mark = zuna.send("doodle")
    shown = screen_with(zuna, "[DoodlePage]", mark)
    assert "quartView #canvas tappable (pen)" in shown and "ColorView" in shown, shown
    zuna.send("tap color.blue")
    mark = zuna.send("touch canvas 60,200 150,200 300,200")
    screen_with(zuna, "quartView #canvas tappable (pen) (drawn)", mark)
    png = os.path.join(home, "doodle.png")
    mark = zuna.send("canvas-save " + png)
    zuna.expect(b"canvas-save: wrote", since=mark)
    width = int(vips("-f", "width", png, program="vipsheader"))
    height = int(vips("-f", "height", png, program="vipsheader"))
    shot = os.path.join(home, "screen.png")
    mark = zuna.send("screenshot " + shot)
    zuna.expect(b"screenshot: wrote", since=mark)
    # Blue ink along the stroke (3 points wide at y 200, from x 60 to 300), nothing elsewhere.
    for x in (60, 100, 200, 299):
        r, g, b, a = (float(v) for v in vips("getpoint", png, x, 200).split())
        assert (r, g, b, a) == (0, 0, 255, 255), "at %d,200: %s" % (x, (r, g, b, a))
    assert alpha_max(png, home, 0, 0, width, 197) == 0, "ink above the stroke"
    assert alpha_max(png, home, 0, 203, width, height - 203) == 0, "ink below the stroke"
    assert alpha_max(png, home, 0, 197, 57, 6) == 0, "ink left of the stroke"
    assert alpha_max(png, home, 303, 197, width - 303, 6) == 0, "ink right of the stroke"
    # The screenshot holds the stroke where the page lies in the window: one row with a blue run
    # of the stroke's length.
    raw = os.path.join(home, "screen.raw")
    vips("rawsave", shot, raw)
    shot_w = int(vips("-f", "width", shot, program="vipsheader"))
    bands = int(vips("-f", "bands", shot, program="vipsheader"))
    data = open(raw, "rb").read()
    longest = 0
    for y in range(len(data) // (shot_w * bands)):
        row = data[y * shot_w * bands:(y + 1) * shot_w * bands]
        run = 0
        for x in range(shot_w):
            if tuple(row[x * bands:x * bands + 3]) == (0, 0, 255):
                run += 1
                longest = max(longest, run)
            else:
                run = 0
    assert 238 <= longest <= 244, "the screenshot's longest blue run is %d pixels" % longest
    mark = zuna.send("back")
    zuna.expect(b"----------------", since=mark)


def session(root, stack):
    zuna_bin, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    dev = DevServers(root, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     deadline=DEADLINE, onair_args=["--http-port", "8080"])
    assert dev.http_port == 8080, dev.http_port
    for name, args in (("phone", []), ("tablet", ["--tablet"])):
        zuna = stack.enter_context(PtyProgram([zuna_bin] + args, console_env(os.path.join(root, name), dev.conf),
                                              DEADLINE))
        if args:
            log_in_on_tablet(zuna, "zunademo", PASSWORD)
        else:
            log_in(zuna, "zunademo", PASSWORD)
        web_page(zuna, dev.http_port)
        gallery(zuna)
        doodle(zuna, os.path.join(root, name))
        zuna.quit()
    print("console web session passed")


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-console-web-", session, LOGS))
