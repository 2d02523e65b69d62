#!/usr/bin/env python3
"""A call to a telephone number is charged before its end is passed on: the development SIP server
(kamailio with its gateway route) between a caller and the phone network, both played by this test
on UDP sockets of 127.0.0.1. Whichever way the call ends (the caller hangs up, the phone hangs up,
or the server cuts it off when the bought minutes are over), the side that gets the BYE finds the
call already charged and the credit already lowered at the HTTP API when the BYE arrives, before
it answers. So a program that re-reads its credit once its call has ended (its BYE answered, or a
BYE received) always reads the charged credit.

usage: phone_hang_up_charge_session.py <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import hashlib
import json
import os
import re
import secrets
import socket
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from console_sip_session import free_port, start_kamailio  # noqa: E402
from pty_console import DevServers, process_list, run_session  # noqa: E402

DEADLINE = 60.0
PASSWORD = "hang-up-pw-5e1"
REALM = "zuna.dev"
NUMBER = "442079460958"  # a London fixed line: 0.006 a minute in the standard class


def control(http_port, path, data=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (http_port, path),
                                 data=json.dumps(data or {}).encode(), method="POST")
    with urllib.request.urlopen(req, timeout=10) as reply:
        return json.loads(reply.read().decode())


def parse(data):
    """(first line, [(name, value)], body) of a SIP message."""
    head, _, body = data.decode(errors="replace").partition("\r\n\r\n")
    lines = head.split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    return lines[0], headers, body


def header(headers, name):
    return next((v for n, v in headers if n == name), None)


def every(headers, name):
    return [v for n, v in headers if n == name]


def message(first, headers, body=""):
    text = first + "\r\n" + "".join("%s: %s\r\n" % h for h in headers)
    return (text + "Content-Length: %d\r\n\r\n" % len(body.encode()) + body).encode()


def sdp(port):
    return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % port)


class Side:
    """One end of the call on a UDP socket of its own: reads the next request or answer, with a
    deadline; answers a request by copying its Via, From, To, Call-ID and CSeq."""

    def __init__(self, name):
        self.name = name
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.tag = secrets.token_hex(4)

    def send(self, data, to):
        self.sock.sendto(data, to)

    def receive(self, want, what):
        """The next message whose first line matches |want| (a regular expression); others that
        are not asked for (provisional answers, retransmissions) are skipped."""
        end = time.monotonic() + DEADLINE
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("%s never got %s" % (self.name, what))
            self.sock.settimeout(left)
            try:
                data, source = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            first, headers, body = parse(data)
            if re.match(want, first):
                return first, headers, body, source

    def answer(self, request_headers, to, code, reason, extra=(), body="", record_route=False):
        hs = [("Via", v) for v in every(request_headers, "via")]
        if record_route:  # the answer that sets up the dialog gives the route back
            hs += [("Record-Route", v) for v in every(request_headers, "record-route")]
        to_header = header(request_headers, "to")
        if ";tag=" not in to_header:
            to_header += ";tag=" + self.tag
        hs += [("From", header(request_headers, "from")), ("To", to_header),
               ("Call-ID", header(request_headers, "call-id")), ("CSeq", header(request_headers, "cseq"))]
        hs += list(extra)
        self.send(message("SIP/2.0 %d %s" % (code, reason), hs, body), to)


def digest(challenge, method, uri, user):
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    ha1 = hashlib.md5(("%s:%s:%s" % (user, fields["realm"], PASSWORD)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    if "qop" in fields:
        cnonce, nc = secrets.token_hex(4), "00000001"
        response = hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, fields["nonce"], nc, cnonce, ha2)).encode()).hexdigest()
        return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", qop=auth, nc=%s, '
                'cnonce="%s", algorithm=MD5' % (user, fields["realm"], fields["nonce"], uri, response, nc, cnonce))
    response = hashlib.md5(("%s:%s:%s" % (ha1, fields["nonce"], ha2)).encode()).hexdigest()
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", algorithm=MD5'
            % (user, fields["realm"], fields["nonce"], uri, response))


class Call:
    """A call from "**1001" (caller) through the SIP server to the number, answered by the phone."""

    def __init__(self, sip, caller, phone):
        self.sip, self.caller, self.phone = sip, caller, phone
        self.call_id = secrets.token_hex(8) + "@127.0.0.1"
        self.uri = "sip:%s@127.0.0.1:%d" % (NUMBER, sip[1])
        self.caller_from = "<sip:**1001@127.0.0.1>;tag=" + caller.tag
        self.caller_contact = "<sip:**1001@127.0.0.1:%d>" % caller.port

    def invite(self, cseq, auth=None):
        hs = [("Via", "SIP/2.0/UDP 127.0.0.1:%d;rport;branch=z9hG4bK%s" % (self.caller.port, secrets.token_hex(6))),
              ("Max-Forwards", "70"), ("From", self.caller_from), ("To", "<sip:%s@127.0.0.1>" % NUMBER),
              ("Call-ID", self.call_id), ("CSeq", "%d INVITE" % cseq), ("Contact", self.caller_contact),
              ("Content-Type", "application/sdp")]
        if auth:
            hs.append(("Proxy-Authorization", auth))
        self.caller.send(message("INVITE %s SIP/2.0" % self.uri, hs, sdp(self.caller.port + 2)), self.sip)
        return hs[0][1]

    def set_up(self):
        """INVITE, the challenge, the INVITE with credentials, the phone's 200 and the ACK."""
        via = self.invite(1)
        _, hs, _, _ = self.caller.receive(r"SIP/2\.0 407", "the SIP server's challenge")
        ack = [("Via", via), ("From", self.caller_from), ("To", header(hs, "to")), ("Call-ID", self.call_id),
               ("CSeq", "1 ACK")]
        self.caller.send(message("ACK %s SIP/2.0" % self.uri, ack), self.sip)
        self.invite(2, digest(header(hs, "proxy-authenticate"), "INVITE", self.uri, "**1001"))
        _, invite, _, source = self.phone.receive(r"INVITE ", "the INVITE")
        assert NUMBER in header(invite, "to"), invite
        self.phone_sip = source
        self.phone_route = every(invite, "record-route")
        self.phone_from = header(invite, "to") + ";tag=" + self.phone.tag
        self.phone.answer(invite, source, 200, "OK",
                          extra=[("Contact", "<sip:phone@127.0.0.1:%d>" % self.phone.port),
                                 ("Content-Type", "application/sdp")],
                          body=sdp(self.phone.port + 2), record_route=True)
        _, ok, _, _ = self.caller.receive(r"SIP/2\.0 200", "the phone's answer")
        self.caller_to = header(ok, "to")
        self.caller_route = list(reversed(every(ok, "record-route")))
        self.remote = re.search(r"<([^>]*)>", header(ok, "contact")).group(1)
        self.caller.send(message("ACK %s SIP/2.0" % self.remote, self.in_dialog_caller(2, "ACK")), self.sip)
        self.phone.receive(r"ACK ", "the ACK")

    def in_dialog_caller(self, cseq, method):
        hs = [("Via", "SIP/2.0/UDP 127.0.0.1:%d;rport;branch=z9hG4bK%s" % (self.caller.port, secrets.token_hex(6))),
              ("Max-Forwards", "70")]
        hs += [("Route", r) for r in self.caller_route]
        return hs + [("From", self.caller_from), ("To", self.caller_to), ("Call-ID", self.call_id),
                     ("CSeq", "%d %s" % (cseq, method))]

    def caller_hangs_up(self):
        self.caller.send(message("BYE %s SIP/2.0" % self.remote, self.in_dialog_caller(3, "BYE")), self.sip)

    def phone_hangs_up(self):
        contact = re.search(r"<([^>]*)>", self.caller_contact).group(1)
        hs = [("Via", "SIP/2.0/UDP 127.0.0.1:%d;rport;branch=z9hG4bK%s" % (self.phone.port, secrets.token_hex(6))),
              ("Max-Forwards", "70")]
        hs += [("Route", r) for r in self.phone_route]
        hs += [("From", self.phone_from), ("To", self.caller_from), ("Call-ID", self.call_id), ("CSeq", "1 BYE")]
        self.phone.send(message("BYE %s SIP/2.0" % contact, hs), self.phone_sip)


def session(home, stack):
    signal_bin, onair, sip_cfg = sys.argv[1:4]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    dev = DevServers(home, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs, deadline=DEADLINE,
                     onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp])
    caller, phone = Side("the caller"), Side("the phone")
    start_kamailio(dev, procs, sip_cfg, udp, tls, DEADLINE,
                   defines=['PHONE_URI="sip:phone@127.0.0.1:%d"' % phone.port,
                            'GATEWAY_API="http://127.0.0.1:%d"' % dev.http_port])
    sip = ("127.0.0.1", udp)

    # Each case: how the call ends, the credit before, the minute's length, who gets the BYE, the
    # charge and the credit after. A call hung up within its first minute is charged that minute
    # unless it lasted under a second (the server counts whole seconds): both are taken.
    cases = [
        ("the caller hangs up", "1.00", 60, [phone], ("0.000", "0.006"), ("1.00000", "0.99400")),
        ("the phone hangs up", "1.00", 60, [caller], ("0.000", "0.006"), ("1.00000", "0.99400")),
        # 0.010 buys one minute (of 2 s here): the server ends the call after it, charged 0.006.
        ("the bought minutes are over", "0.010", 2, [caller, phone], ("0.006",), ("0.00400",)),
    ]
    for what, credit, minute, told, charges, credits in cases:
        control(dev.http_port, "/_dev/credit", {"idx": 1001, "credit": credit})
        control(dev.http_port, "/_dev/gateway", {"minute": minute})
        call = Call(sip, caller, phone)
        call.set_up()
        if what == "the caller hangs up":
            call.caller_hangs_up()
        elif what == "the phone hangs up":
            call.phone_hangs_up()
        for side in told:
            _, bye, _, source = side.receive(r"BYE ", "the BYE (%s)" % what)
            charged = control(dev.http_port, "/_dev/calls")[-1]["charged"]
            now = control(dev.http_port, "/_dev/credit")["1001"]
            side.answer(bye, source, 200, "OK")
            assert charged in charges, "%s: the BYE reached %s before the charge (%s)" % (what, side.name, charged)
            assert now == credits[charges.index(charged)], \
                "%s: the credit was %s when the BYE reached %s (charged %s)" % (what, now, side.name, charged)
        if what != "the bought minutes are over":
            hanging = caller if what == "the caller hangs up" else phone
            hanging.receive(r"SIP/2\.0 200", "the answer to its BYE (%s)" % what)
        print("%s: charged before the BYE went on" % what)
    calls = control(dev.http_port, "/_dev/calls")
    assert len(calls) == len(cases) and all(c["number"] == "+" + NUMBER for c in calls), calls
    print("phone hang-up charge passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-hang-up-charge-", session))
