#!/usr/bin/env python3
"""A person at the zuna console signs up with the configured Google stand-in user against the
development HTTP server (started here on free loopback ports), reaches the profile board, reports
a position and opens the friend map, whose region and pins show in the screen dump."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from pty_console import HttpDevServer, PtyProgram, console_env, requests, run_session  # noqa: E402

DEADLINE = 60.0


def session(home, stack):
    exe, server_py = sys.argv[1], sys.argv[2]
    secret = os.urandom(24).hex()
    server = stack.enter_context(HttpDevServer(server_py, home,
                                               "signin.secret = %s\n" % secret
                                               + "google.fake.user = 104920384756102938475,g@example.org\n"
                                               + "location.source = none\n"))
    ports = server.ports
    env = console_env(os.path.join(home, "phone"), server.conf)
    zuna = stack.enter_context(PtyProgram([exe], env, DEADLINE))
    expect, send = zuna.expect, zuna.send

    expect(b"Button #googleLogin")
    expect(b"> ")
    mark = send("tap googleLogin")
    expect(b"[ProfileBoard]", mark)
    seen_requests = requests(int(ports["http"]))
    paths = [q["path"] for q in seen_requests]
    assert paths[:2] == ["/onair/preregister_zuna.php", "/onair/register_zuna.php"], paths
    form = dict(seen_requests[0]["form"])
    assert form["id"] == "gg" + format(104920384756102938475, "x"), form["id"]
    assert len(form["password"]) == 16, "the derived password has 16 characters"
    assert form["password"].encode() not in zuna.seen, "the password was shown"

    mark = send("fix 48.8584 2.2945")
    mark = send("map 2002")
    expect(b"[MapViewController]", mark)
    expect(b'Map "standard region ', mark)
    # My pin at the reported position (at the latest on the first 10 s tracking tick).
    expect(b'Pin "Me @ 48.858400,2.294500" (red)', mark)
    # The friend's default position (no agreement yet), in a green pin that drops in.
    expect(b'Pin " @ 33.41512', mark)
    expect(b'(green) (drops)', mark)
    zuna.quit()

    # A tablet starts on the register entry; the same Google user signs in there and the
    # existing account is taken over (the server accepts the derived credential).
    env["ZUNA_HOME"] = os.path.join(home, "tablet")
    zuna.close()
    zuna = stack.enter_context(PtyProgram([exe, "--tablet"], env, DEADLINE))
    expect, send = zuna.expect, zuna.send
    expect(b"RegisterEntry")
    expect(b"Button #googleLogin")
    expect(b"> ")
    mark = send("tap googleLogin")
    expect(b"[ProfileBoard]", mark)
    paths = [q["path"] for q in requests(int(ports["http"]))]
    assert paths[-2:] == ["/onair/preregister_zuna.php", "/onair/login_zuna_json.php"], paths
    zuna.quit()
    print("console sign-in session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-signin-", session))
