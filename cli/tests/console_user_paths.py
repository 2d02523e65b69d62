#!/usr/bin/env python3
"""Paths a person takes on the console, against the development servers (started by the test on
free loopback ports):
- a stranger's friend request shows its alert in words, not as text keys;
- "map <user>" opens the friend map on the page shown, and its reply button brings that page back;
- a new user signs up with the Facebook stand-in and reaches the profile page, with the stand-in
  user the development servers are started with.

usage: console_user_paths.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import shutil
import sys
import tempfile

from pty_console import DevServers, PtyProgram, console_env, print_logs

DEADLINE = 60.0
PASSWORD = "console-pw-5e81"
FACEBOOK_USER = "fake-facebook-token:10203040506070809:Demo Facebook:demo.facebook@example.org"


def screen_after(program, mark):
    """The last whole screen printed after offset |mark|."""
    program.expect(b"----------------", since=mark)
    text = program.seen[mark:].decode(errors="replace")
    return text[text.rfind("---- screen ----"):]


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    root = tempfile.mkdtemp(prefix="zuna-console-paths-")
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs, programs = [], []
    try:
        dev = DevServers(root, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                         users=[
                             {"idx": 1002, "id": "annlee", "password": "x-1002", "nickname": "Ann Lee"},
                             {"idx": 1003, "id": "samstranger", "password": "x-1003", "nickname": "Sam Stranger"},
                             {"idx": 1001, "buddies": [1002]},
                         ],
                         extra_conf="signin.secret = %s\n" % ("5a" * 24), deadline=DEADLINE,
                         onair_args=["--facebook-user", FACEBOOK_USER])

        one_home = os.path.join(root, "one")
        one = PtyProgram([zuna], console_env(one_home, dev.conf), DEADLINE)
        programs.append((one, one_home))
        one.expect(b"[XDLoginViewController] \"Log in\"")
        one.expect(b"> ")
        one.send("type username zunademo")
        one.send("type password " + PASSWORD)
        one.send("tap login")
        one.expect(b"XDTabBarController")

        # The stranger's alert asks in words.
        mark = len(one.seen)
        one.send("stranger 1003")
        one.expect(b"Sam Stranger (samstranger)", since=mark)
        alert = screen_after(one, mark)
        assert "Do you know this person?" in alert and "DoYouKnowTitle" not in alert, alert
        one.send("tap photoAlert.ignore")

        # The friend map goes onto the page shown; its reply button takes it away again.
        mark = len(one.seen)
        one.send("map 1002")
        one.expect(b"[MapViewController]", since=mark)
        mark = len(one.seen)
        one.send("tap Reply")
        one.expect(b"[ViewController] \"Messages\"", since=mark)
        mark = len(one.seen)
        one.send("dump")
        shown = screen_after(one, mark)
        assert "MapViewController" not in shown and "Map " not in shown, shown
        one.send("quit")
        one.expect(b"bye")
        assert one.wait_exit() == 0

        # Sign-up with the Facebook stand-in: the profile page follows the two-step sign-up.
        two_home = os.path.join(root, "two")
        two = PtyProgram([zuna], console_env(two_home, dev.conf), DEADLINE)
        programs.append((two, two_home))
        two.expect(b"[XDLoginViewController] \"Log in\"")
        two.expect(b"> ")
        two.send("tap facebookLogin")
        two.expect(b"[ProfileBoard]")
        two.send("quit")
        two.expect(b"bye")
        assert two.wait_exit() == 0
        print("console user paths passed")
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        print_logs(root, ("devservers/http.log", "devservers/signal.log"))
        for _, home in programs:
            print_logs(home, ("Library/Caches/zuna.log",))
        return 1
    finally:
        for program, _ in programs:
            program.close()
        for p in procs:
            p.kill()
            p.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
