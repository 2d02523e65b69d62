#!/usr/bin/env python3
"""A person runs the H.264 picture path in the zuna program in a pseudo-terminal: "avvideo" takes
camera pictures through the encoder into the display layer, and the pictures shown move on;
"answerpage" shows the caller's number, or "test" without one."""
import os
import re
import sys

from pty_console import PtyProgram, run_session

STATUS = re.compile(r"avvideo: (\d+) pictures taken, (\d+) shown at (\d+)x(\d+), newest stamp (-?\d+)")


def newest_stamp(answer):
    found = STATUS.findall(answer)
    return found[-1] if found else None


def session(home, stack):
    exe = sys.argv[1]
    conf = os.path.join(home, "zuna.conf")
    with open(conf, "w") as f:
        f.write("upnp.media.ports = off\n")  # no gateway search off this machine
    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
    zuna = stack.enter_context(PtyProgram([exe], env))
    zuna.expect(b"> ")
    zuna.send("avvideo")
    zuna.expect(b"avvideo: camera -> H.264 encoder -> display layer")
    first = newest_stamp(zuna.ask("avvideo", lambda a: (s := newest_stamp(a)) is not None and int(s[4]) >= 1))
    assert (first[2], first[3]) == ("640", "480"), first
    later = newest_stamp(zuna.ask("avvideo", lambda a: (s := newest_stamp(a)) is not None and int(s[4]) > int(first[4])))
    assert int(later[1]) > int(first[1]), (first, later)
    zuna.send("avvideo stop")
    zuna.expect(b"(stopped)")
    zuna.send("avvideo stop")
    zuna.expect(b"avvideo: not running")
    mark = zuna.send("answerpage 1234")
    zuna.expect(b'Label #answerIdx "1234"', since=mark)
    mark = zuna.send("tap answerButton2")
    zuna.expect(b"> ", since=mark)
    mark = zuna.send("answerpage")
    zuna.expect(b'Label #answerIdx "test"', since=mark)
    zuna.quit()
    print("console video session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-avvideo-", session))
