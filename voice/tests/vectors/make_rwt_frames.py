#!/usr/bin/env python3
"""Known-answer vectors for the walkie-talkie connection, written from its frame description
alone: the audio frame (23-byte little-endian header: length, marker 0xFFFFFFFF, sender,
receiver, channel word, 70, 185, the batch counter's low byte; then the payload), the channel
word (channel number in bits 0-15, the language's letters in bits 24-31 and 16-23), and the
client's command texts in the signalling frame (its cipher from channel/tests/vectors).

Usage: make_rwt_frames.py            print the vectors
       make_rwt_frames.py --check F  exit 1 unless F holds exactly what this script prints

Lines:  word <channel> <lang or -> <word hex>
        audio <name> <sender> <receiver> <chflag hex> <seq> <payload hex or -> <frame hex>
        command <name> <k0> <k1> <k3> <keyword> <text> <frame hex>
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "channel", "tests", "vectors"))
import make_frames  # noqa: E402


def word(channel, lang):
    w = channel & 0xFFFF
    if len(lang) >= 2:
        w |= ord(lang[0]) << 24 | ord(lang[1]) << 16
    return w


def audio(sender, receiver, chflag, seq, payload):
    direct = receiver != 0
    header = struct.pack("<HIiiIHHB", len(payload) + 23, 0xFFFFFFFF, sender, receiver if direct else 0,
                         0 if direct else chflag, 70, 185, seq & 0xFF)
    return header + payload


def lines():
    out = []
    for channel, lang in [(1, "en"), (3, "de"), (10, "zh"), (7, "ko"), (2, ""), (5, "x")]:
        out.append("word %d %s %08x" % (channel, lang or "-", word(channel, lang)))
    cases = [
        ("direct_first", 1001, 1002, word(1, "en"), 0, bytes(range(1, 11))),
        ("direct_counter_wraps", 1001, 1002, 0, 0x1FF, bytes([0xAB] * 3 + [0xFF])),
        ("channel", 1003, 0, word(3, "de"), 2, bytes(range(200, 230))),
        ("channel_empty_end", 42, 0, word(1, "en"), 7, bytes()),
        ("largest", 0x7FFFFFFF, 5, 0, 255, bytes((i * 7) & 0xFF for i in range(1500))),
    ]
    for name, sender, receiver, chflag, seq, payload in cases:
        out.append("audio %s %d %d %08x %d %s %s" % (name, sender, receiver, chflag, seq,
                                                     payload.hex() or "-",
                                                     audio(sender, receiver, chflag, seq, payload).hex()))
    k0, k1, k3 = 0x0BADF00D, 0x13572468, 0x2468ACE0
    texts = [("login", "101/3e9/secret/3/i/390", 0x11223344), ("logout", "300/3e9", 0x01),
             ("join", "400/3e9/656e0001", 0xDEADBEEF), ("leave", "420/3e9/64650003", 0x7F000001),
             ("presence", "450/3e9/3ea", 0x80000000), ("reply_count", "410/12", 0x00000005),
             ("reply_presence", "460/21", 0xFFFFFFFF), ("reply_login", "110", 0x12345678)]
    for name, text, keyword in texts:
        fr = make_frames.frame(text.encode(), k0, k1, k3, keyword)
        assert make_frames.open_frame(fr, k0, k1, k3) == text.encode()
        out.append("command %s %08x %08x %08x %08x %s %s" % (name, k0, k1, k3, keyword, text, fr.hex()))
    return out


if __name__ == "__main__":
    sys.exit(make_frames.main(lines))
