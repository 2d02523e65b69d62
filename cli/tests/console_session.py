#!/usr/bin/env python3
"""A person's session with the zuna program in a pseudo-terminal: it starts, shows the login
screen, takes a few commands and quits."""
import os
import shutil
import subprocess
import sys
import tempfile

from pty_console import PtyProgram


def main() -> int:
    exe = sys.argv[1]
    home = tempfile.mkdtemp(prefix="zuna-console-")
    env = dict(os.environ, ZUNA_HOME=home, LANG="en_US.UTF-8")
    # Options: a missing value is named as such, an unknown option as unknown; both end with 2.
    for argv, said in ((["--locale"], b"--locale needs a locale identifier"),
                       (["--no-such-option"], b"unknown option --no-such-option")):
        run = subprocess.run([exe] + argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if run.returncode != 2 or said not in run.stderr:
            print("zuna %s: exit %d, said %r" % (argv, run.returncode, run.stderr[-500:]), file=sys.stderr)
            shutil.rmtree(home, ignore_errors=True)
            return 1
    zuna = PtyProgram([exe], env)
    try:
        zuna.expect(b"[XDLoginViewController] \"Log in\"")
        zuna.expect(b"TextField #username (placeholder=\"Username or phone number\")")
        zuna.expect(b"> ")
        mark = len(zuna.seen)
        zuna.send("type username ana")
        zuna.expect(b"TextField #username \"ana\"")
        zuna.send("type password secret")
        zuna.expect(b"#password \"\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\"")
        assert b"secret" not in zuna.seen[mark:].replace(b"type password secret", b""), "the password was shown"
        zuna.send("tap nothing-like-this")
        zuna.expect(b"could not tap")
        zuna.send("quit")
        zuna.expect(b"bye")
        code = zuna.wait_exit()
        assert code == 0, f"exit code {code}"
        print("console session passed")
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        log = os.path.join(home, "Library", "Caches", "zuna.log")
        if os.path.exists(log):
            print("---- zuna.log\n" + open(log, errors="replace").read()[-3000:], file=sys.stderr)
        return 1
    finally:
        zuna.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
