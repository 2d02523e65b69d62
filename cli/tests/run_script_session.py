#!/usr/bin/env python3
"""A new user follows scripts/run.sh's own words: the lines it prints log the demo user in, the
command it prints starts a second program (its home derived from ZUNA_HOME) whose printed lines
log the second demo user in; the file manager's Email leaves a mail in the first program's
Outbox/mail as the script's configuration says; the developer page's choice 2 logs the first in on
the script's second signalling server (127.0.0.2), and 0 back on the first; quitting the first program leaves the servers to the second, and
they stop once both have quit.

The script's servers listen on fixed ports, so the test runs in a network namespace of its own
(loopback only), made by re-running itself under "unshare --net".

usage: run_script_session.py <repository root> <build directory>
"""
import os
import re
import shlex
import socket
import subprocess
import sys
import time

from home_guard_session import tool
from home_session import screen
from pty_console import PtyProgram, in_own_network, run_session, signal_logins, wait_signal_login

DEADLINE = 90.0
LOGS = ("zuna/devservers/http.log", "zuna/devservers/signal.log", "zuna/devservers/signal-2.log",
        "zuna/Library/Caches/zuna.log", "zuna-2/Library/Caches/zuna.log")


def lines_after(program, heading, count, since=0):
    """The |count| lines printed after the line that contains |heading|."""
    end = time.monotonic() + program.deadline
    while True:
        text = program.seen[since:].decode(errors="replace").replace("\r\n", "\n")
        at = text.find(heading)
        if at >= 0:
            rest = text[at:].split("\n")[1:]
            if len(rest) > count:
                return [line.strip() for line in rest[:count]]
        if time.monotonic() > end:
            raise AssertionError("never saw %r and %d lines after it:\n%s" % (heading, count, program.shown()))
        program.pump(0.5)


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=5):
            return True
    except OSError:
        return False


def follow_login(program, lines, user):
    """Types the printed login |lines| at the console; returns once the main shell is shown."""
    assert lines == ["type username " + user, lines[1], "tap login"], lines
    assert re.fullmatch(r"type password [0-9a-f]{24}", lines[1]), lines
    program.expect(b"[XDLoginViewController] \"Log in\"")
    program.expect(b"> ")
    for line in lines:
        program.send(line)
    program.expect(b"XDTabBarController")


def program_alive(program):
    try:
        os.kill(program.pid, 0)
        return True
    except OSError:
        return False


def session(root, stack):
    repo, build = sys.argv[1], sys.argv[2]
    home = os.path.join(root, "zuna")
    env = dict(os.environ, ZUNA_HOME=home, ZUNA_BUILD_DIR=build, LANG="en_US.UTF-8", TERM="dumb")
    env.pop("ZUNA_CONFIG", None)
    for name in ("http_proxy", "https_proxy"):
        env.pop(name, None)
    env["no_proxy"] = "127.0.0.1,localhost"
    run = os.path.join(repo, "scripts", "run.sh")

    first = stack.enter_context(PtyProgram(["/bin/bash", run], env, DEADLINE))
    # Whatever happens, the servers go with the test.
    stack.callback(subprocess.run, ["bash", os.path.join(repo, "scripts", "devservers.sh"), "stop"], env=env)
    login = lines_after(first, "Log in as the demo user \"zunademo\"", 3)
    second_cmd = lines_after(first, "start a second program as \"zunademo2\"", 2)
    assert second_cmd[0] == "(its home is %s-2):" % home, second_cmd
    assert "--second" in second_cmd[1] and "ZUNA_HOME=%s" % shlex.quote(home) in second_cmd[1], second_cmd
    follow_login(first, login, "zunademo")
    # The gateway phone's number is in each demo user's address book: once the person lets the
    # first program read it, its dialer lists it among its contacts.
    for book_home in (home, home + "-2", home + "-3"):
        with open(os.path.join(book_home, "Library", "AddressBook", "contacts.vcf")) as book:
            assert "TEL;TYPE=CELL:+442079460958" in book.read(), "no gateway phone in %s's address book" % book_home
    first.ask("contacts-access allow", lambda t: "access:" in t)
    first.send("dialer")
    first.ask("dump", lambda t: "Phone Line" in t and "+442079460958" in t, deadline=30)
    first.send("tap Cancel")

    # The second program, started by the printed command as it stands.
    second = stack.enter_context(PtyProgram(["/bin/bash", "-c", second_cmd[1]], env, DEADLINE))
    login2 = lines_after(second, "log in as the demo user \"zunademo2\"", 3)
    follow_login(second, login2, "zunademo2")
    # The address book is there before the program; the program adds the rest of its library.
    assert [e for e in os.listdir(os.path.join(home + "-2", "Library")) if e != "AddressBook"], \
        "the second program's home is not %s-2" % home

    # The demo users are friends of each other: each one's friends list holds the other.
    for program, other in ((first, "Demo Two"), (second, "Demo")):
        program.send("tab Friends")
        program.ask("dump", lambda t, other=other: '#friend.nickname "%s"' % other in t, deadline=60)

    # Email from the file manager: the mail lands in the first program's own Outbox/mail.
    docs = os.path.join(home, "Documents")
    os.makedirs(docs, exist_ok=True)
    with open(os.path.join(docs, "note.pdf"), "wb") as f:
        f.write(b"%PDF-1.4 note")
    first.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
    tool(first, "File", lambda s: "[FileManagerBoard]" in s and "note.pdf" in s)
    first.send("row 0 0")
    screen(first, lambda s: "GRAlertView" in s and "Email" in s, deadline=30)
    first.send("tap Email")
    screen(first, lambda s: "[MailComposer]" in s, deadline=30)
    first.send("tap mail.send")
    outbox = os.path.join(home, "Outbox", "mail")
    end = time.monotonic() + 30
    while not (os.path.isdir(outbox) and any(n.endswith(".eml") for n in os.listdir(outbox))):
        if time.monotonic() > end:
            raise AssertionError("no mail in %s:\n%s" % (outbox, first.shown()))
        first.pump(0.5)
    mail = open(os.path.join(outbox, [n for n in os.listdir(outbox) if n.endswith(".eml")][0])).read()
    assert 'name="note"' in mail and "JVBERi0xLjQgbm90ZQ==" in mail, mail[:400]  # "%PDF-1.4 note"

    # The developer page: choice 2 logs in on the second signalling server, 0 on the first again.
    signal_log, second_log = (os.path.join(home, "devservers", n) for n in ("signal.log", "signal-2.log"))
    assert signal_logins(second_log, 1001) == 0
    first.send("page testpage")
    screen(first, lambda s: "[testpage]" in s, deadline=30)
    first.ask("server 2", lambda t: "signalling server 127.0.0.2" in t)
    wait_signal_login(first, second_log, 1001, 0)
    before = signal_logins(signal_log, 1001)
    first.ask("server 0", lambda t: "signalling server 127.0.0.1" in t)
    wait_signal_login(first, signal_log, 1001, before)
    first.send("back")

    # The first quits: the servers stay for the second.
    mark = first.send("quit")
    first.expect(b"bye", since=mark)
    first.expect(b"the second program still runs; the development servers stop when it quits", since=mark)
    assert program_alive(first), "run.sh ended while the second program runs"
    for port in (8080, 8443, 9135):
        assert port_open(port), "the server on port %d stopped while the second program runs" % port

    # The second quits: now the servers stop, and the first run.sh ends.
    second.quit()
    first.expect(b"run: the development servers have stopped", since=mark)
    code = first.wait_exit()
    assert code == 0, "run.sh ended with %d:\n%s" % (code, first.shown())
    for port in (8080, 8443, 9135):
        assert not port_open(port), "the server on port %d still runs after both programs quit" % port
    assert not port_open(9135, "127.0.0.2"), "the second signalling server still runs after both programs quit"
    print("run script session passed")


if __name__ == "__main__":
    in_own_network()
    sys.exit(run_session("zuna-run-script-", session, LOGS))
