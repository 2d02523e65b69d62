#!/usr/bin/env python3
"""The development HTTP API server sends on its connections with Nagle's algorithm off.

It writes a reply's head and body separately; with Nagle's algorithm on, the body of every
reply on a kept-alive connection would wait for the client's delayed ACK of the head. The test
runs the server's own classes in this process, makes a request over a kept-alive connection and
reads the TCP_NODELAY option of the connection the server handled it on.

usage: http_server_sockets_test.py <onair_server.py>
"""
import http.client
import os
import socket
import sys
import tempfile
import threading


def load_server(path):
    """The server's module, imported from its own folder (its sibling modules come with it)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    import onair_server  # noqa: E402
    return onair_server


def main():
    onair = load_server(sys.argv[1])
    seen = []

    class Recording(onair.Handler):
        def setup(self):
            super().setup()
            seen.append(self.connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY))

    onair.Handler = Recording  # the server builds its handlers from the module's name
    with tempfile.TemporaryDirectory(prefix="onair-sockets-") as files:
        state = onair.State(onair.Users(":memory:", onair.SIP_REALM, ""), files)
        server = onair.Server(("127.0.0.1", 0), state, False, False)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=20)
            for _ in range(2):  # the second request rides the same connection
                conn.request("GET", "/_dev/no-such-control")
                reply = conn.getresponse()
                reply.read()
                if reply.status != 404:
                    sys.exit("FAIL: unexpected status %d" % reply.status)
            conn.close()
        finally:
            server.shutdown()
            server.server_close()
    if len(seen) != 1:
        sys.exit("FAIL: expected one kept-alive connection, the server handled %d" % len(seen))
    if seen[0] == 0:
        sys.exit("FAIL: the server's connection sends with Nagle's algorithm on (TCP_NODELAY off)")
    print("ok: one kept-alive connection, TCP_NODELAY on")


if __name__ == "__main__":
    main()
