#!/usr/bin/env python3
"""getrwtservice.php of the development HTTP API server names the walkie-talkie server where it
runs: 127.0.0.1:9335 until told otherwise, then what POST /_dev/rwt-server set; a value that is
not host:port is refused and changes nothing. The server's own classes run in this process.

usage: rwt_server_place_test.py <onair_server.py>
"""
import http.client
import json
import os
import sys
import tempfile
import threading


def load_server(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    import onair_server  # noqa: E402
    return onair_server


def post(port, path, body, ctype):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        conn.request("POST", path, body=body, headers={"Content-Type": ctype})
        reply = conn.getresponse()
        return reply.status, reply.read().decode()
    finally:
        conn.close()


def main():
    onair = load_server(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="onair-rwt-") as files:
        state = onair.State(onair.Users(":memory:", onair.SIP_REALM, ""), files)
        server = onair.Server(("127.0.0.1", 0), state, False, False)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]

        def place():
            return post(port, "/onair/getrwtservice.php", "idx=1001&iso=us&lang=en",
                        "application/x-www-form-urlencoded")

        def tell(value):
            return post(port, "/_dev/rwt-server", json.dumps({"server": value}), "application/json")[0]

        try:
            steps = [
                (None, None, "Done=127.0.0.1:9335"),
                ("127.0.0.1:40001", 200, "Done=127.0.0.1:40001"),
                ("walkie.example:7", 200, "Done=walkie.example:7"),
                ("127.0.0.1", 400, "Done=walkie.example:7"),
                ("a b:1", 400, "Done=walkie.example:7"),
                ("host:1:2", 400, "Done=walkie.example:7"),
                (5, 400, "Done=walkie.example:7"),
            ]
            for value, status, want in steps:
                if value is not None:
                    got = tell(value)
                    if got != status:
                        failures.append("%r: status %d, not %d" % (value, got, status))
                code, body = place()
                if (code, body) != (200, want):
                    failures.append("after %r: %d %r, not %r" % (value, code, body, want))
        finally:
            server.shutdown()
    if failures:
        sys.exit("FAIL:\n" + "\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
