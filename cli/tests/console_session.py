#!/usr/bin/env python3
"""A person's session with the zuna program in a pseudo-terminal: it starts, shows the login
screen, takes a few commands and quits."""
import os
import subprocess
import sys

from pty_console import PtyProgram, run_session


def session(home, stack):
    exe = sys.argv[1]
    conf = os.path.join(home, "zuna.conf")
    with open(conf, "w") as f:
        f.write("upnp.media.ports = off\n")  # no gateway search off this machine
    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
    # Options: a missing value is named as such, an unknown option as unknown; both end with 2.
    for argv, said in ((["--locale"], b"--locale needs a locale identifier"),
                       (["--no-such-option"], b"unknown option --no-such-option")):
        run = subprocess.run([exe] + argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if run.returncode != 2 or said not in run.stderr:
            raise AssertionError("zuna %s: exit %d, said %r" % (argv, run.returncode, run.stderr[-500:]))
    zuna = stack.enter_context(PtyProgram([exe], env))
    zuna.expect(b"[XDLoginViewController] \"Log in\"")
    zuna.expect(b"TextField #username (placeholder=\"Username or phone number\")")
    zuna.expect(b"> ")
    mark = zuna.send("type username ana")
    zuna.expect(b"TextField #username \"ana\"")
    zuna.send("type password secret")
    zuna.expect(b"#password \"\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\"")
    assert b"secret" not in zuna.seen[mark:].replace(b"type password secret", b""), "the password was shown"
    zuna.send("tap nothing-like-this")
    zuna.expect(b"could not tap")
    zuna.quit()
    print("console session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-", session))
