#!/usr/bin/env python3
"""Draws the application's small bundle pictures into resources/images/.

Smileys (sm01.png to sm75.png), animated stickers (em001.gif to em100.gif), the bubble
backgrounds and marks. Every picture is drawn here from circles, rectangles and stripes; the
script needs nothing but Python. Run it again to redraw them; the output is the same each time.
"""
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")


def png(path, w, h, pixel):
    """Writes an RGBA PNG whose colour at (x, y) is pixel(x, y) -> (r, g, b, a)."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def gif(path, w, h, palette, frames, delay_cs=20):
    """Writes an animated GIF of 4-colour frames (lists of palette indexes, row by row)."""
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", w, h, 0xF1, 0, 0)  # global table of 4 colours
    for c in palette:
        out += bytes(c)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for pixels in frames:
        out += b"\x21\xf9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        out += b"\x02" + subblocks(lzw_literals(pixels))
    out += b"\x3b"
    with open(path, "wb") as f:
        f.write(out)


def lzw_literals(pixels):
    """LZW data of 2-bit pixels that never grows its code size: a clear code before every pair
    of pixels keeps the decoder's table below 8 codes, so every code is 3 bits wide."""
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    for i in range(0, len(pixels), 2):
        emit(4)
        for p in pixels[i:i + 2]:
            emit(p)
    emit(5)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def subblocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out.append(len(part))
        out += part
    return bytes(out + b"\x00")


def inside_round_rect(x, y, w, h, r):
    cx = min(max(x + 0.5, r), w - r)
    cy = min(max(y + 0.5, r), h - r)
    return (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r


CLEAR = (0, 0, 0, 0)


def smiley(n):
    """sm%02d: a face whose colour and mouth change with n; 72 to 75 are file sheets."""
    side = 36
    hue = [(250, 210, 60), (240, 150, 60), (120, 200, 90), (90, 170, 230), (220, 110, 170)][n % 5]
    if n >= 72:
        ink = [(200, 60, 60), (60, 90, 200), (60, 160, 80), (230, 130, 40)][n - 72]

        def sheet(x, y):
            if 6 <= x < 30 and 2 <= y < 34:
                return ink + (255,) if y < 12 or (x in (6, 29) or y in (2, 33)) else (255, 255, 255, 255)
            return CLEAR
        return side, side, sheet

    def face(x, y):
        dx, dy = x + 0.5 - 18, y + 0.5 - 18
        d2 = dx * dx + dy * dy
        if d2 > 16 * 16:
            return CLEAR
        if d2 > 14.5 * 14.5:
            return (60, 40, 20, 255)
        if (abs(dx + 6) < 2 or abs(dx - 6) < 2) and -8 < dy < -3:
            return (40, 30, 20, 255)
        if 5 + (n % 4) < dy < 8 + (n % 4) and abs(dx) < 4 + n % 6:
            return (150, 40, 40, 255)
        return hue + (255,)
    return side, side, face


def sticker(n):
    """em%03d: two frames of a ball bouncing in a frame; wide, square or tall by n."""
    w, h = {1: (60, 45), 2: (48, 48), 0: (45, 60)}[n % 3]
    frames = []
    for f in range(2):
        px = []
        cx, cy = w / 2 + (n % 7) - 3, h / 2 + (6 if f else -6)
        r = min(w, h) / 4
        for y in range(h):
            for x in range(w):
                if x in (0, w - 1) or y in (0, h - 1):
                    px.append(1)
                elif (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    px.append(2)
                elif (x // 6 + y // 6 + n) % 2 == 0:
                    px.append(3)
                else:
                    px.append(0)
        frames.append(px)
    palette = [(255, 255, 255), (40, 40, 40), ((n * 37) % 200 + 40, (n * 91) % 200 + 40, (n * 53) % 200 + 40),
               (235, 235, 245)]
    return w, h, palette, frames


def solid_round(w, h, r, colour, border=None):
    def draw(x, y):
        if not inside_round_rect(x, y, w, h, r):
            return CLEAR
        if border and not inside_round_rect(x - 1, y - 1, w - 2, h - 2, r - 1):
            return border + (255,)
        return colour + (255,)
    return draw


def circle_mark(side, colour, mark):
    def draw(x, y):
        dx, dy = x + 0.5 - side / 2, y + 0.5 - side / 2
        if dx * dx + dy * dy > (side / 2) ** 2:
            return CLEAR
        return (255, 255, 255, 255) if mark(dx, dy) else colour + (255,)
    return draw


def main():
    os.makedirs(OUT, exist_ok=True)
    for n in range(1, 76):
        w, h, draw = smiley(n)
        png(os.path.join(OUT, "sm%02d.png" % n), w, h, draw)
    for n in range(1, 101):
        w, h, palette, frames = sticker(n)
        gif(os.path.join(OUT, "em%03d.gif" % n), w, h, palette, frames)
    play = lambda dx, dy: -4 < dx < 6 and abs(dy) < (6 - dx) * 0.8
    stop = lambda dx, dy: abs(dx) < 5 and abs(dy) < 5
    pictures = {
        "bubbleSomeone.png": (40, 30, solid_round(40, 30, 12, (255, 255, 255), (200, 200, 200))),
        "bubble_green.png": (40, 30, solid_round(40, 30, 12, (170, 230, 110))),
        "bubble_green_pending.png": (40, 30, solid_round(40, 30, 12, (205, 235, 180))),
        "noSend.png": (15, 15, circle_mark(15, (220, 50, 50), lambda dx, dy: abs(dx) < 1.5 and dy < 3)),
        "missingAvatar.png": (32, 32, circle_mark(32, (150, 160, 175), lambda dx, dy: dx * dx + (dy + 4) ** 2 < 36)),
        "playicon.png": (40, 40, circle_mark(40, (0, 0, 0), play)),
        "videoplay.png": (80, 80, solid_round(80, 80, 8, (60, 60, 70))),
        "mapview.png": (160, 120, lambda x, y: (230, 220, 190, 255) if (x // 20 + y // 20) % 3 else (120, 170, 220, 255)),
        "download_missing.png": (100, 100, solid_round(100, 100, 6, (210, 210, 210), (150, 150, 150))),
        "missing.png": (100, 100, solid_round(100, 100, 6, (235, 235, 235), (120, 120, 120))),
        "playing.png": (16, 30, lambda x, y: (90, 90, 90, 255) if (x + y) % 5 < 3 and x < 4 + y % 12 else CLEAR),
        "start_play.png": (24, 24, circle_mark(24, (60, 140, 60), play)),
        "stop_play.png": (24, 24, circle_mark(24, (190, 60, 60), stop)),
        "typingMine.png": (73, 31, solid_round(73, 31, 12, (170, 230, 110))),
        "typingSomeone.png": (73, 31, solid_round(73, 31, 12, (255, 255, 255), (200, 200, 200))),
    }
    for name, (w, h, draw) in pictures.items():
        png(os.path.join(OUT, name), w, h, draw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
