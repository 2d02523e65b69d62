"""The zuna program in a pseudo-terminal, as a person at a console sees it: what it printed so far,
lines typed into it, and its end; and the development servers such sessions log in to."""
import contextlib
import ctypes
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

# The programs these tests start refuse name look-ups off loopback (their resolver guard).
os.environ["ZUNA_RESOLVER_GUARD"] = "1"


def die_with_test():
    """Run in a started program before it executes: SIGKILL reaches it when the test ends."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_ready(cmd, log, deadline=60.0):
    """Starts a development server whose first line says "READY ..."; the process and that line."""
    out = open(log, "wb")
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                            preexec_fn=die_with_test)
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with open(log, "rb") as f:
            for line in f.read().decode(errors="replace").splitlines():
                if line.startswith("READY"):
                    return proc, line
        if proc.poll() is not None:
            raise AssertionError("%s stopped at start:\n%s" % (cmd[0], open(log).read()))
        time.sleep(0.05)
    proc.kill()
    raise AssertionError("%s never became ready" % cmd[0])


def signal_logins(log, idx):
    """How often user |idx| has logged in so far, by the signalling server's log |log|."""
    with open(log, errors="replace") as f:
        return f.read().count("user %d logged in" % idx)


def wait_signal_login(console, log, idx, before, deadline=60.0):
    """Waits, pumping |console|, until the signalling server's log |log| shows user |idx| logged
    in more than |before| times."""
    end = time.monotonic() + deadline
    while signal_logins(log, idx) <= before:
        if time.monotonic() > end:
            raise AssertionError("user %d never logged in by %s" % (idx, log))
        console.pump(0.5)


def add_users(http_port, users):
    """Adds or changes users of the development HTTP server (its /_dev/users)."""
    req = urllib.request.Request("http://127.0.0.1:%d/_dev/users" % http_port,
                                 data=json.dumps(users).encode(), method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        r.read()


def requests(http_port):
    """The requests the development HTTP server has seen so far."""
    with urllib.request.urlopen("http://127.0.0.1:%d/_dev/requests" % http_port, timeout=10) as r:
        return json.loads(r.read().decode())


def in_own_network():
    """Re-runs the calling test, once, in the network namespace that scripts/own-network.sh makes
    (loopback up, and a default route into a veth pair whose both ends stay inside, so that the
    programs see a connected machine while nothing can leave it): for tests that need the fixed
    ports scripts/run.sh gives the servers."""
    if os.environ.get("ZUNA_OWN_NETWORK") == "1":
        return
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "own-network.sh")
    try:
        os.execv("/bin/bash", ["bash", script, sys.executable] + sys.argv)
    except OSError as e:
        raise SystemExit("cannot make a network namespace for the test: %s" % e)


# The signalling server's STUN host that names no STUN server.
NO_STUN_SERVER = "0.0.0.0"


class DevServers:
    """The development servers on free loopback ports, their files in <home>/devservers: the
    HTTP(S) server |onair| with |accounts| ("idx:id:password:nickname") and then |users| added,
    the signalling server on the same database, and <home>/zuna.conf (mode 600) naming both, with
    |extra_conf| (formatted with http_port) after; |onair_args| go to the HTTP server. Each
    process is appended to |procs| as soon as it runs, so that the caller stops it also when a
    later step fails. |stun_host| is the STUN server the signalling server's login reply names;
    a session that calls names 0.0.0.0, none, as scripts/devservers.sh starts it: none answers on
    this machine, and the call core would wait for one before each INVITE (NO_STUN_SERVER).
    |signal_args| go to the signalling server (e.g. "--debug-texts": every text in its log)."""

    def __init__(self, home, onair, signal_bin, accounts, procs, users=None, extra_conf="", deadline=60.0,
                 onair_args=(), stun_host="127.0.0.1", signal_args=()):
        self.state = os.path.join(home, "devservers")
        os.makedirs(self.state)
        self.db = os.path.join(self.state, "onair.sqlite")
        cmd = ["python3", onair, "--http-port", "0", "--https-port", "0",
               "--tls-dir", os.path.join(self.state, "tls"), "--db", self.db,
               "--files", os.path.join(self.state, "files"), "--watch-stdin"]
        for account in accounts:
            cmd += ["--user", account]
        cmd += list(onair_args)
        http, ready = start_ready(cmd, os.path.join(self.state, "http.log"), deadline)
        procs.append(http)
        fields = dict(kv.split("=", 1) for kv in ready.split()[1:])
        self.http_port, self.https_port, self.ca = int(fields["http"]), int(fields["https"]), fields["ca"]
        if users:
            add_users(self.http_port, users)
        self.conf = os.path.join(home, "zuna.conf")
        with open(self.conf, "w") as f:
            f.write("signalling.host.china = 127.0.0.1:1\n")  # replaced below
        # The signalling server picks its own port; the configuration then names it.
        self._signal = [signal_bin, "--config", self.conf, "--user-db", self.db, "--stun-host", stun_host] + list(signal_args)
        self._procs, self._deadline = procs, deadline
        sig, sig_ready = start_ready(self._signal + ["--port", "0"], os.path.join(self.state, "signal.log"), deadline)
        procs.append(sig)
        self._sig = sig
        self.sig_port = int(sig_ready.split("port=")[1].split()[0])
        with open(self.conf, "w") as f:
            f.write("signalling.host.china = 127.0.0.1:%d\n" % self.sig_port)
            f.write("signalling.host.international = 127.0.0.1:%d\n" % self.sig_port)
            f.write("http.api.host = 127.0.0.1:%d\n" % self.http_port)
            f.write("http.api.tls.host = 127.0.0.1:%d\n" % self.https_port)
            f.write("http.ca.file = %s\n" % self.ca)
            f.write("upnp.media.ports = off\n")  # no gateway search off this machine
            f.write(extra_conf.format(http_port=self.http_port))
        os.chmod(self.conf, 0o600)

    def signal_log(self, address="127.0.0.1"):
        """The log of the signalling server on |address| (the first one's by default)."""
        return os.path.join(self.state, "signal.log" if address == "127.0.0.1" else "signal-%s.log" % address)

    def signal_control(self, line, deadline=20.0):
        """Hands the first signalling server the control line |line| on its stdin (e.g.
        "swallow-230 1001 2") and waits for its "OK" in its log; fails loudly on anything else."""
        log = self.signal_log()
        with open(log, errors="replace") as f:
            seen = len(f.read())
        self._sig.stdin.write((line + "\n").encode())
        self._sig.stdin.flush()
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            with open(log, errors="replace") as f:
                said = f.read()[seen:]
            if "OK " + line in said:
                return
            if "ERR " in said:
                raise AssertionError("the signalling server refused %r: %s" % (line, said))
            time.sleep(0.05)
        raise AssertionError("the signalling server never took %r" % line)

    def start_signal_at(self, address):
        """Starts another signalling server on |address| (a loopback address other than 127.0.0.1)
        at the first one's port, on the same database: where a client switched to that host logs in."""
        sig, _ = start_ready(self._signal + ["--port", str(self.sig_port), "--bind", address],
                             self.signal_log(address), self._deadline)
        self._procs.append(sig)

    def logins(self, idx, address="127.0.0.1"):
        """How often user |idx| has logged in on the signalling server on |address| so far."""
        return signal_logins(self.signal_log(address), idx)

    def wait_login(self, console, idx, address="127.0.0.1", before=0):
        """Waits, pumping |console|, until user |idx| has logged in on the signalling server on
        |address| more than |before| times."""
        wait_signal_login(console, self.signal_log(address), idx, before)


class HttpDevServer:
    """The development HTTP(S) server alone on free loopback ports (its TLS files under |home|,
    |args| added to its command line), and <home>/zuna.conf (mode 600) naming it, with
    |extra_conf| after. stop() ends it."""

    def __init__(self, server_py, home, extra_conf="", args=()):
        self.proc = subprocess.Popen(
            [sys.executable, server_py, "--http-port", "0", "--https-port", "0", "--tls-dir",
             os.path.join(home, "tls"), "--watch-stdin"] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=die_with_test)
        ready = self.proc.stdout.readline().decode()
        if not ready.startswith("READY"):
            self.stop()
            raise AssertionError("the HTTP server did not start: %r" % ready)
        self.ports = dict(p.split("=", 1) for p in ready.split()[1:])
        self.http_port = int(self.ports["http"])
        self.conf = os.path.join(home, "zuna.conf")
        with open(self.conf, "w") as f:
            f.write("http.api.host = 127.0.0.1:%s\n" % self.ports["http"])
            f.write("http.api.tls.host = 127.0.0.1:%s\n" % self.ports["https"])
            f.write("http.ca.file = %s\n" % self.ports["ca"])
            f.write("upnp.media.ports = off\n")  # no gateway search off this machine
            f.write(extra_conf)
        os.chmod(self.conf, 0o600)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()


def console_env(zuna_home, conf):
    """The environment of a zuna console with its own home and configuration, no proxies."""
    env = dict(os.environ, ZUNA_HOME=zuna_home, LANG="en_US.UTF-8", ZUNA_CONFIG=conf)
    env.pop("http_proxy", None)
    env.pop("https_proxy", None)
    env["no_proxy"] = "127.0.0.1,localhost"
    return env


LOGS = ("devservers/http.log", "devservers/signal.log", "Library/Caches/zuna.log")


def program_logged(home, text):
    """Whether the log of the program of |home| holds |text|."""
    try:
        with open(os.path.join(home, "Library", "Caches", "zuna.log"), errors="replace") as f:
            return text in f.read()
    except OSError:
        return False


def free_credit_answered(home):
    """Whether the program of |home| has the answer to its first login's free credit: only then
    has the server added it (the server records a request before it answers it)."""
    return program_logged(home, "getfreetrialcredit.php replied")


def credit_read(home):
    """Whether the program of |home| has read a credit from the server (into its setting)."""
    return program_logged(home, "getsipcredit.php replied: credit read")


def print_logs(home, names=LOGS):
    """The ends of the servers' and the program's logs, on standard error (after a failure)."""
    for name in names:
        p = os.path.join(home, name)
        if os.path.exists(p):
            print("---- %s\n%s" % (name, open(p, errors="replace").read()[-3000:]), file=sys.stderr)


def stop_processes(procs):
    """Kills and reaps each of |procs|; one that leads a process group of its own (a server that
    forks workers) is killed with its whole group, so no worker outlives the test."""
    for p in procs:
        try:
            leads_group = os.getpgid(p.pid) == p.pid
        except ProcessLookupError:
            leads_group = False
        if leads_group:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        else:
            p.kill()
        p.wait()


def process_list(stack):
    """An empty list for processes, each killed and reaped when |stack| closes."""
    procs = []
    stack.callback(stop_processes, procs)
    return procs


def log_in(zuna, user, password, shell=b"XDTabBarController", screen=b"[XDLoginViewController] \"Log in\""):
    """Types |user| and |password| on the login screen (|screen|: the phone's, or the tablet's
    "[RegisterEntry]") and taps login; returns once the main shell (|shell|: the phone's tab bar,
    or the tablet's right pane) has replaced the login screen."""
    zuna.expect(screen)
    zuna.expect(b"> ")
    zuna.send("type username " + user)
    zuna.expect(b"TextField #username \"%s\"" % user.encode())
    zuna.send("type password " + password)
    zuna.send("tap login")
    # The flip, the delay and the exchange.
    zuna.expect(shell)


def run_session(prefix, session, logs=LOGS):
    """Runs |session|(home, stack) in a new temporary home named with |prefix|: 0 when it returns,
    1 when an assertion fails, with the failure and the ends of |logs| (paths below the home) on
    standard error. What the session puts on |stack| (a contextlib.ExitStack: programs, servers)
    is closed when it ends, the last first, also when it fails; the home is removed last."""
    home = tempfile.mkdtemp(prefix=prefix)
    try:
        with contextlib.ExitStack() as stack:
            session(home, stack)
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        print_logs(home, logs)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


class PtyProgram:
    """A program in a pseudo-terminal; closing it (or leaving its with block) kills it."""

    def __init__(self, argv, env, deadline=30.0):
        self.deadline = deadline
        self.seen = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            die_with_test()
            os.execve(argv[0], argv, env)

    def pump(self, timeout: float) -> None:
        """Reads what the program prints within |timeout|; fails when it has ended."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"the program ended:\n{self.shown()}")
            self.seen += chunk

    def expect(self, text: bytes, since: int = 0, deadline: float = None) -> None:
        """Reads until |text| has been printed (after offset |since|); fails after the deadline or
        when the program ends."""
        end = time.monotonic() + (deadline or self.deadline)
        while text not in self.seen[since:]:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"never saw {text!r}; the terminal showed:\n{self.shown()}")
            self.pump(min(left, 0.5))

    def ask(self, line: str, until, deadline: float = None) -> str:
        """Repeats |line| until its answer satisfies |until| (a function of the new output)."""
        end = time.monotonic() + (deadline or self.deadline)
        while True:
            mark = len(self.seen)
            self.send(line)
            stop = time.monotonic() + 2.0
            while time.monotonic() < stop:
                self.pump(0.2)
                answer = self.seen[mark:].decode(errors="replace")
                if until(answer):
                    return answer
            if time.monotonic() > end:
                raise AssertionError(f"{line!r} never answered as wanted:\n{answer[-4000:]}")

    def answer(self, line: str, outcomes, deadline: float = None) -> str:
        """Types |line| once everything printed so far has been read, and returns whichever of
        |outcomes| (texts) is printed first after it. The console also prints the screen by itself
        whenever it changes, each time ending in a prompt: a prompt alone does not tell which line
        it answers, and a screen printed before the line is no answer to it."""
        while True:
            held = len(self.seen)
            self.pump(0)
            if len(self.seen) == held:
                break
        mark = self.send(line)
        end = time.monotonic() + (deadline or self.deadline)
        while True:
            text = self.seen[mark:].decode(errors="replace")
            found = [(text.find(o), o) for o in outcomes if o in text]
            if found:
                return min(found)[1]
            if time.monotonic() > end:
                raise AssertionError(f"{line!r} never answered with one of {outcomes}:\n{text[-4000:]}")
            self.pump(0.2)

    def send(self, line: str) -> int:
        """Types |line|; the offset in what was seen from which its answer comes."""
        mark = len(self.seen)
        os.write(self.fd, (line + "\n").encode())
        return mark

    def quit(self) -> None:
        """Types "quit" and waits for the goodbye and a clean exit."""
        self.send("quit")
        self.expect(b"bye")
        code = self.wait_exit()
        assert code == 0, f"exit code {code}"

    def shown(self, tail=4000) -> str:
        return self.seen.decode(errors="replace")[-tail:]

    def wait_exit(self) -> int:
        """The exit code once the program has ended; fails after the deadline."""
        end = time.monotonic() + self.deadline
        while time.monotonic() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.pid = None
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        raise AssertionError("the program did not end")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self) -> None:
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
            self.pid = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
