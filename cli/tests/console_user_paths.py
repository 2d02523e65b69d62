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
import sys

from pty_console import DevServers, PtyProgram, console_env, log_in, process_list, run_session

DEADLINE = 60.0
PASSWORD = "console-pw-5e81"
FACEBOOK_USER = "fake-facebook-token:10203040506070809:Demo Facebook:demo.facebook@example.org"
LOGS = ("devservers/http.log", "devservers/signal.log", "one/Library/Caches/zuna.log",
        "two/Library/Caches/zuna.log")


def screen_after(program, mark):
    """The last whole screen printed after offset |mark|."""
    program.expect(b"----------------", since=mark)
    text = program.seen[mark:].decode(errors="replace")
    return text[text.rfind("---- screen ----"):]


def session(root, stack):
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    dev = DevServers(root, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     users=[
                         {"idx": 1002, "id": "annlee", "password": "x-1002", "nickname": "Ann Lee"},
                         {"idx": 1003, "id": "samstranger", "password": "x-1003", "nickname": "Sam Stranger"},
                         {"idx": 1001, "buddies": [1002]},
                     ],
                     extra_conf="signin.secret = %s\n" % ("5a" * 24), deadline=DEADLINE,
                     onair_args=["--facebook-user", FACEBOOK_USER])

    one = stack.enter_context(PtyProgram([zuna], console_env(os.path.join(root, "one"), dev.conf), DEADLINE))
    log_in(one, "zunademo", PASSWORD)

    # The stranger's alert asks in words.
    mark = one.send("stranger 1003")
    one.expect(b"Do you know Sam Stranger?", since=mark)
    alert = screen_after(one, mark)
    assert "Do you know Sam Stranger?" in alert and "DoYouKnow" not in alert, alert
    one.send("tap photoAlert.ignore")

    # The friend map goes onto the page shown; its reply button takes it away again.
    mark = one.send("map 1002")
    one.expect(b"[MapViewController]", since=mark)
    mark = one.send("tap Reply")
    one.expect(b"[RecentCallController] \"Messages\"", since=mark)
    mark = one.send("dump")
    shown = screen_after(one, mark)
    assert "MapViewController" not in shown and "Map " not in shown, shown
    one.quit()

    # Sign-up with the Facebook stand-in: the profile page follows the two-step sign-up.
    two = stack.enter_context(PtyProgram([zuna], console_env(os.path.join(root, "two"), dev.conf), DEADLINE))
    two.expect(b"[XDLoginViewController] \"Log in\"")
    two.expect(b"> ")
    two.send("tap facebookLogin")
    two.expect(b"[ProfileBoard]")
    two.quit()
    print("console user paths passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-paths-", session, LOGS))
