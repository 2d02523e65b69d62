"""The zuna program in a pseudo-terminal, as a person at a console sees it: what it printed so far,
lines typed into it, and its end."""
import os
import pty
import select
import signal
import time


class PtyProgram:
    def __init__(self, argv, env, deadline=30.0):
        self.deadline = deadline
        self.seen = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env)

    def expect(self, text: bytes) -> None:
        """Reads until |text| has been printed; fails after the deadline or when the program ends."""
        end = time.monotonic() + self.deadline
        while text not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"never saw {text!r}; the terminal showed:\n{self.shown()}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"the program ended before {text!r}:\n{self.shown()}")
                self.seen += chunk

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
