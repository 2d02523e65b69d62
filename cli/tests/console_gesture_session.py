#!/usr/bin/env python3
"""A person tries the widget gallery's kit page in the zuna program in a pseudo-terminal, with the
gesture commands: a row action, a pinch, the time picker and the pasteboard."""
import os
import sys

from pty_console import PtyProgram, run_session


def session(home, stack):
    exe = sys.argv[1]
    conf = os.path.join(home, "zuna.conf")
    with open(conf, "w") as f:
        f.write("upnp.media.ports = off\n")  # no gateway search off this machine
    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
    zuna = stack.enter_context(PtyProgram([exe], env))
    zuna.expect(b"[XDLoginViewController] \"Log in\"")
    zuna.expect(b"> ")
    zuna.send("page WidgetGallery")
    zuna.expect(b"#galleryKit \"Kit\"")
    zuna.send("tap galleryKit")
    zuna.expect(b"RichLabel #kitRich \"Hi [image sm01.png] see http://127.0.0.1:8080/web/index.html[1] & more\"")
    zuna.send("swipe 0 1 Mark")
    zuna.expect(b"Label #kitStatus \"marked Bo\"")
    zuna.send("swipe 0 1 Archive")
    zuna.expect(b"swipe: the row has no \"Archive\" (it shows \"Delete\", \"Mark\")")
    zuna.send("pinch kitPinch 1.5 3")
    zuna.expect(b"Label #kitStatus \"pinch 3.00\"")
    zuna.send("settime kitTime 07:30")
    zuna.expect(b"DatePicker #kitTime \"07:30\"")
    zuna.send("pasteboard copied \x07text")
    zuna.send("pasteboard")
    zuna.expect(b"pasteboard: \"copied \\u{7}text\"")
    zuna.quit()
    print("console gesture session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-gestures-", session))
