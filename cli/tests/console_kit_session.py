#!/usr/bin/env python3
"""A person tries the kit's players and photo browser in the zuna program in a pseudo-terminal: a
GStreamer-made movie plays on the movie page and ends, a picture list is paged, zoomed and
closed, and settle finishes a running animation."""
import os
import subprocess
import sys

from pty_console import PtyProgram, run_session


def gst(*pipeline):
    subprocess.run(["timeout", "120", "gst-launch-1.0", "-q", *pipeline], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def session(home, stack):
    exe = sys.argv[1]
    movie = os.path.join(home, "clip.mp4")
    # 15 frames at 30 a second: half a second of movie.
    gst("videotestsrc", "num-buffers=15", "!", "video/x-raw,width=160,height=120,framerate=30/1", "!",
        "x264enc", "speed-preset=ultrafast", "!", "h264parse", "!", "mp4mux", "!", "filesink",
        "location=" + movie)
    pictures = []
    for name, colour in (("red.png", "0xFFFF0000"), ("green.png", "0xFF00FF00")):
        path = os.path.join(home, name)
        gst("videotestsrc", "num-buffers=1", "pattern=solid-color", "foreground-color=" + colour, "!",
            "video/x-raw,width=64,height=48", "!", "pngenc", "!", "filesink", "location=" + path)
        pictures.append(path)
    conf = os.path.join(home, "zuna.conf")
    with open(conf, "w") as f:
        f.write("upnp.media.ports = off\n")  # no gateway search off this machine
    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
    zuna = stack.enter_context(PtyProgram([exe], env))
    zuna.expect(b"[XDLoginViewController] \"Log in\"")
    zuna.expect(b"> ")

    login = b"controllers: OrientationRespectfulNavigationController > XDLoginViewController"
    mark = zuna.send("page MoviePlayer " + movie)
    zuna.expect(b"> MoviePlayerViewController", since=mark)
    zuna.expect(b"PlayerView #movie (playing)", since=mark)
    # At its end the page closes by itself.
    zuna.expect(login, since=mark)

    mark = zuna.send("page PhotoBrowser %s %s" % (pictures[0], pictures[1]))
    zuna.expect(b"ZoomingPhotoView #photo \"red.png\" tappable (1/2)", since=mark)
    mark = zuna.send("drag photo -200,0")
    zuna.expect(b"ZoomingPhotoView #photo \"green.png\" tappable (2/2)", since=mark)
    mark = zuna.send("pinch photo 1 2")
    zuna.expect(b"(2/2) (zoom 3.00)", since=mark)
    mark = zuna.send("doubletap photo")
    zuna.expect(b"(2/2) (zoom 2.37)", since=mark)
    mark = zuna.send("drag photo 0,150")
    zuna.expect(login, since=mark)

    mark = zuna.send("settle")
    zuna.expect(b"animations finished", since=mark)
    zuna.quit()
    print("console kit session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-kit-", session))
