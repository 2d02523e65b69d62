#!/usr/bin/env python3
"""Known-answer vectors for the signalling frame, written from the frame and cipher description
alone (2-cycle XTEA with a sign-copying right shift, little-endian words and fields).

Usage: make_frames.py            print the vectors
       make_frames.py --check F  exit 1 unless F holds exactly what this script prints

Each line: name k0 k1 k3 keyword text_hex frame_hex   (words in hex, "-" for an empty text)
Block lines: block name k0 k1 k2 k3 y z enc_y enc_z
"""
import sys

MASK = 0xFFFFFFFF
DELTA = 0x9E3779B9


def sar5(w):
    """Right shift by 5 of a 32-bit word read as signed: the sign bit fills the vacated bits."""
    signed = w - (1 << 32) if w & 0x80000000 else w
    return (signed >> 5) & MASK


def f(w):
    return ((((w << 4) & MASK) ^ sar5(w)) + w) & MASK


def encipher(y, z, k, cycles=2):
    s = 0
    for _ in range(cycles):
        y = (y + (f(z) ^ ((s + k[s & 3]) & MASK))) & MASK
        s = (s + DELTA) & MASK
        z = (z + (f(y) ^ ((s + k[(s >> 11) & 3]) & MASK))) & MASK
    return y, z


def decipher(y, z, k, cycles=2):
    s = (DELTA * cycles) & MASK
    for _ in range(cycles):
        z = (z - (f(y) ^ ((s + k[(s >> 11) & 3]) & MASK))) & MASK
        s = (s - DELTA) & MASK
        y = (y - (f(z) ^ ((s + k[s & 3]) & MASK))) & MASK
    return y, z


def le32(b, off):
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | b[off + 3] << 24


def put32(w):
    return bytes([w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, (w >> 24) & 0xFF])


def frame(text, k0, k1, k3, keyword):
    n = len(text)
    assert n <= 1794
    key = (k0, k1, keyword, k3)
    body = bytearray(text)
    for off in range(0, n - n % 8, 8):
        y, z = encipher(le32(body, off), le32(body, off + 4), key)
        body[off:off + 8] = put32(y) + put32(z)
    length = n + 6
    return bytes([length & 0xFF, length >> 8]) + bytes(body) + put32(keyword)


def open_frame(fr, k0, k1, k3):
    length = fr[0] | fr[1] << 8
    keyword = le32(fr, length - 4)
    key = (k0, k1, keyword, k3)
    body = bytearray(fr[2:length - 4])
    for off in range(0, len(body) - len(body) % 8, 8):
        y, z = decipher(le32(body, off), le32(body, off + 4), key)
        body[off:off + 8] = put32(y) + put32(z)
    return bytes(body)


def text_of(n, seed):
    return bytes((seed + i * 37) % 95 + 32 for i in range(n))


KEYS = [
    ("low", 0x01234567, 0x089ABCDE, 0x0F1E2D3C),
    ("topbit", 0x9E3779B9, 0xDEADBEEF, 0xF00DFACE),
]
KEYWORDS = [0x00000001, 0x7FFFFFFF, 0x80000000, 0xC0FFEE99]


def lines():
    out = []
    cases = [("empty", b""), ("seven", text_of(7, 1)), ("eight", text_of(8, 2)),
             ("ten", text_of(10, 3)), ("thirteen", text_of(13, 4)),
             ("login", b"101/1f4/secret/3/i/500"),
             ("max", text_of(1794, 5)),
             ("highbytes", bytes([0xFF, 0x80, 0xC3, 0xA9, 0x90, 0xFE, 0x81, 0xF0] * 3))]
    for kname, k0, k1, k3 in KEYS:
        for kw in KEYWORDS:
            for cname, text in cases:
                fr = frame(text, k0, k1, k3, kw)
                assert open_frame(fr, k0, k1, k3) == text
                out.append("%s_%s_%08x %08x %08x %08x %08x %s %s" % (
                    cname, kname, kw, k0, k1, k3, kw, text.hex() or "-", fr.hex()))
    # Single blocks whose words have the top bit set: only the sign-copying shift gets these right.
    for name, y, z, k in [("signed_words", 0x80000001, 0xFFFFFFF0, (1, 2, 3, 4)),
                          ("signed_all", 0xF0F0F0F0, 0x8BADF00D,
                           (0x80000000, 0xFFFFFFFF, 0x90000001, 0xA5A5A5A5)),
                          ("unsigned", 0x01020304, 0x05060708, (0, 0, 0, 0))]:
        ey, ez = encipher(y, z, k)
        assert decipher(ey, ez, k) == (y, z)
        out.append("block %s %08x %08x %08x %08x %08x %08x %08x %08x" % (
            name, k[0], k[1], k[2], k[3], y, z, ey, ez))
    return out


def main(make_lines=lines):
    """Prints the lines of |make_lines|, or with --check F compares them with F."""
    text = "\n".join(make_lines()) + "\n"
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as fh:
            if fh.read() != text:
                print("vectors differ from", sys.argv[2], file=sys.stderr)
                return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
