"""The zuna program in a pseudo-terminal, as a person at a console sees it: what it printed so far,
lines typed into it, and its end."""
import os
import pty
import select
import signal
import subprocess
import time


def start_ready(cmd, log, deadline=60.0):
    """Starts a development server whose first line says "READY ..."; the process and that line."""
    out = open(log, "wb")
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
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


class PtyProgram:
    def __init__(self, argv, env, deadline=30.0):
        self.deadline = deadline
        self.seen = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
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

    def send(self, line: str) -> None:
        os.write(self.fd, (line + "\n").encode())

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
