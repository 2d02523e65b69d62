#!/usr/bin/env python3
"""A person's login on the console: the development HTTP(S) and signalling servers start on free
loopback ports, the zuna program runs in a pseudo-terminal, the person types the demo user's name
and password and taps login; the JSON login goes over HTTPS, the main shell shows, the service's
initialisation run logs the channel in and the service's calls reach the HTTP server. The Friends
tab lists the buddy the server knows; a stranger's friend request brings up his alert, and Add
makes him a friend (the buddy-list request reaches the server).

usage: console_login_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys
import time

from pty_console import DevServers, PtyProgram, log_in, process_list, requests, run_session

DEADLINE = 60.0
PASSWORD = "console-pw-7f3a"


def session(home, stack):
    zuna_exe, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    # A buddy of the demo user, and a stranger who will ask for friendship.
    dev = DevServers(home, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     users=[
                         {"idx": 1002, "id": "annlee", "password": "x-1002", "nickname": "Ann Lee"},
                         {"idx": 1003, "id": "samstranger", "password": "x-1003", "nickname": "Sam Stranger"},
                         {"idx": 1001, "buddies": [1002]},
                     ],
                     extra_conf="demo.account = zunademo\n", deadline=DEADLINE)
    state, http_port, conf = dev.state, dev.http_port, dev.conf

    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
    zuna = stack.enter_context(PtyProgram([zuna_exe], env, DEADLINE))
    expect, send = zuna.expect, zuna.send

    def wait_for_scripts(names):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            got = [r["path"] for r in requests(http_port)]
            if all("/onair/" + n in got for n in names):
                return
            time.sleep(0.2)
        raise AssertionError("the server never saw %s; it saw %s" % (names, got))

    log_in(zuna, "zunademo", PASSWORD)
    login = [r for r in requests(http_port) if r["path"] == "/onair/login_zuna_json.php"]
    assert login and login[0]["scheme"] == "https", login
    # The initialisation run: the channel logs in (the service's first calls follow the
    # user index the login brought) and its calls reach the HTTP server.
    wait_for_scripts(["updateprofile_zuna_ios.php", "getsipcredit.php", "getfreeswitchservice.php",
                      "getrtcservice.php"])
    # The job timer logs the channel in from its fourth tick (60 s after the service starts).
    end = time.monotonic() + 150
    sig_log = ""
    while time.monotonic() < end:
        sig_log = open(os.path.join(state, "signal.log"), errors="replace").read()
        if "user 1001 logged in" in sig_log:
            break
        time.sleep(0.2)
    else:
        raise AssertionError("the signalling server never saw the login:\n" + sig_log[-2000:])
    assert PASSWORD.encode() not in zuna.seen.replace(b"type password " + PASSWORD.encode(), b""), "password shown"
    log_file = os.path.join(home, "Library", "Caches", "zuna.log")
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        client_log = open(log_file, errors="replace").read() if os.path.exists(log_file) else ""
        if "TovoServer Login Successfully" in client_log:
            break
        time.sleep(0.2)
    else:
        raise AssertionError("the channel never logged in")
    assert PASSWORD not in client_log, "password in the log"

    # The Friends tab lists the in-memory users (the buddy list arrived with the first run).
    wait_for_scripts(["igetbuddylist.php"])
    send("tap Friends")
    expect(b'#friend.nickname "Ann Lee"')
    # A stranger's friend request: his look-up, then his alert; Add makes him a friend.
    send("stranger 1003")
    expect(b"Do you know Sam Stranger?")
    expect(b"photoAlert")
    send("tap photoAlert.add")
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        adds = [r for r in requests(http_port) if r["path"] == "/onair/addbuddy_zuna.php"
                and ["idxs", "1003"] in r["form"]]
        if adds:
            break
        time.sleep(0.2)
    else:
        raise AssertionError("the buddy-list request never came")
    lookups = [r for r in requests(http_port) if r["path"] == "/onair/getuserinfo.php"]
    assert lookups and lookups[0]["scheme"] == "https", lookups
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        client_log = open(log_file, errors="replace").read()
        if "addAsFriendThread userIDX: 1003" in client_log:
            break
        time.sleep(0.2)
    else:
        raise AssertionError("the stranger never became a friend")
    zuna.quit()
    print("console login session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-login-", session))
