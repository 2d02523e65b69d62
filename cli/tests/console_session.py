#!/usr/bin/env python3
"""A person's session with the zuna program in a pseudo-terminal: it starts, shows the login
screen, takes a few commands and quits."""
import os
import sys

from pty_console import PtyProgram, run_session


def session(home, stack):
    exe = sys.argv[1]
    env = dict(os.environ, ZUNA_HOME=home, LANG="en_US.UTF-8")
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
