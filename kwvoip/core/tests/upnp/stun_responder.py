#!/usr/bin/env python3
"""A minimal STUN binding responder for the UPnP gateway test: answers binding requests with the
request's source as MAPPED-ADDRESS and XOR-MAPPED-ADDRESS, honouring CHANGE-REQUEST by answering
from the other address and/or port. It lets miniupnpd confirm that its external address (a
documentation address here) takes unsolicited traffic, which it requires before it maps ports.

Usage: stun_responder.py ADDR1 ADDR2 PORT1 PORT2 SECONDS
"""
import select
import socket
import struct
import sys
import time

MAGIC = 0x2112A442


def answer(req, src):
    if len(req) < 20:
        return None, 0
    mtype, mlen, cookie = struct.unpack("!HHI", req[:8])
    if mtype != 0x0001:
        return None, 0
    tid = req[8:20]
    change = 0
    off = 20
    while off + 4 <= min(len(req), 20 + mlen):
        atype, alen = struct.unpack("!HH", req[off:off + 4])
        if atype == 0x0003 and alen == 4:
            change = struct.unpack("!I", req[off + 4:off + 8])[0]
        off += 4 + ((alen + 3) & ~3)
    ip = socket.inet_aton(src[0])
    port = src[1]
    mapped = struct.pack("!HHBBH", 0x0001, 8, 0, 1, port) + ip
    xip = bytes(a ^ b for a, b in zip(ip, struct.pack("!I", MAGIC)))
    xmapped = struct.pack("!HHBBH", 0x0020, 8, 0, 1, port ^ (MAGIC >> 16)) + xip
    body = mapped + xmapped
    return struct.pack("!HHI", 0x0101, len(body), cookie) + tid + body, change


def main():
    a1, a2, p1, p2, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    socks = {}
    for ai, a in enumerate((a1, a2)):
        for pi, p in enumerate((p1, p2)):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((a, p))
            socks[(ai, pi)] = s
    print("ready", flush=True)
    end = time.time() + seconds
    by_fd = {s.fileno(): k for k, s in socks.items()}
    while time.time() < end:
        r, _, _ = select.select(list(socks.values()), [], [], 0.5)
        for s in r:
            ai, pi = by_fd[s.fileno()]
            data, src = s.recvfrom(2048)
            resp, change = answer(data, src)
            if resp is None:
                continue
            if change & 0x04:
                ai = 1 - ai
            if change & 0x02:
                pi = 1 - pi
            socks[(ai, pi)].sendto(resp, src)


if __name__ == "__main__":
    main()
