#!/usr/bin/env python3
"""Draws the applet's bitmaps and icons and writes them as PNG files.

Each bitmap of images comes with its mask bitmap: black keeps a pixel, white makes it
transparent. Run from anywhere; it rewrites resources/bitmaps/*.png and resources/icons/*.png:

    python3 resources/bitmaps/draw_art.py
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(os.path.dirname(HERE), "icons")

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
GREY = (128, 128, 128)
LIGHT = (200, 204, 210)
DARK = (64, 68, 76)
BLUE = (40, 90, 170)
STEEL = (110, 140, 185)
STEEL_LIGHT = (170, 195, 230)
RED = (210, 30, 30)
GREEN = (40, 170, 60)
YELLOW = (245, 200, 20)
ORANGE = (235, 130, 20)
SAND = (200, 160, 90)
GREEN_BOARD = (30, 120, 70)

# 3 x 5 glyphs for the RAID labels.
GLYPHS = {
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    "3": ["111", "001", "111", "001", "111"],
    "5": ["111", "100", "111", "001", "111"],
    "J": ["001", "001", "001", "101", "111"],
    "+": ["000", "010", "111", "010", "000"],
    "4": ["101", "101", "111", "001", "001"],
    "?": ["111", "001", "011", "000", "010"],
}


class Canvas:
    """An RGB image with a coverage mask; pixels never drawn stay transparent."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.rgb = [[BLACK] * width for _ in range(height)]
        self.opaque = [[False] * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rgb[y][x] = colour
            self.opaque[y][x] = True

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            self.dot(x, y0, colour)
            self.dot(x, y1, colour)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, colour)
            self.dot(x1, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            self.fill(x, y, x + width - 1, y + width - 1, colour)

    def ellipse(self, cx, cy, rx, ry, colour, outline=None):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                if d <= 1.0:
                    edge = outline is not None and d > (1.0 - 2.2 / max(rx, ry))
                    self.dot(x, y, outline if edge else colour)

    def polygon(self, points, colour):
        ys = [p[1] for p in points]
        for y in range(min(ys), max(ys) + 1):
            crossings = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= y < yb) or (yb <= y < ya):
                    crossings.append(xa + (y - ya) * (xb - xa) / (yb - ya))
            crossings.sort()
            for a, b in zip(crossings[::2], crossings[1::2]):
                for x in range(round(a), round(b) + 1):
                    self.dot(x, y, colour)

    def text(self, x, y, label, colour, scale=1):
        for glyph in label:
            for row, bits in enumerate(GLYPHS[glyph]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.fill(x + col * scale, y + row * scale,
                                  x + col * scale + scale - 1, y + row * scale + scale - 1,
                                  colour)
            x += 4 * scale

    def paste(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                if other.opaque[y][x]:
                    self.dot(ox + x, oy + y, other.rgb[y][x])


def write_png(path, rows, alpha=None):
    """Writes 8-bit RGB, or RGBA when an alpha row list is given."""
    height, width = len(rows), len(rows[0])
    lines = []
    for y in range(height):
        line = bytearray(b"\x00")
        for x in range(width):
            line += bytes(rows[y][x])
            if alpha is not None:
                line.append(alpha[y][x])
        lines.append(bytes(line))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    colour_type = 2 if alpha is None else 6
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(b"".join(lines), 9)) + chunk(b"IEND", b""))


def save(folder, name, canvas, mask_name):
    """Writes the image (transparent pixels black) and its mask."""
    write_png(os.path.join(folder, name + ".png"), canvas.rgb)
    mask = [[BLACK if o else WHITE for o in row] for row in canvas.opaque]
    write_png(os.path.join(folder, mask_name + ".png"), mask)


def save_icon(folder, name, canvas):
    """Writes an icon as RGBA: an icon carries its own transparency."""
    alpha = [[255 if o else 0 for o in row] for row in canvas.opaque]
    write_png(os.path.join(folder, name + ".png"), canvas.rgb, alpha)


def strip(images):
    size = images[0].width
    out = Canvas(size * len(images), images[0].height)
    for i, image in enumerate(images):
        out.paste(image, i * size, 0)
    return out


# Marks, drawn into a square box at (x, y) of side s.

def mark_cross(c, x, y, s):
    w = max(2, s // 5)
    c.line(x, y, x + s - w, y + s - w, RED, w)
    c.line(x + s - w, y, x, y + s - w, RED, w)


def mark_check(c, x, y, s, colour=BLUE):
    w = max(2, s // 5)
    c.line(x, y + s // 2, x + s // 3, y + s - w, colour, w)
    c.line(x + s // 3, y + s - w, x + s - w, y, colour, w)


def mark_warning(c, x, y, s):
    c.polygon([(x + s // 2, y), (x + s - 1, y + s - 1), (x, y + s - 1)], BLACK)
    c.polygon([(x + s // 2, y + 2), (x + s - 3, y + s - 2), (x + 2, y + s - 2)], YELLOW)
    mid = x + s // 2
    c.fill(mid - (s >= 12), y + s // 3, mid, y + s - 5 - (s >= 12), BLACK)
    c.fill(mid - (s >= 12), y + s - 3 - (s >= 12), mid, y + s - 3, BLACK)


def mark_wrench(c, x, y, s):
    w = max(2, s // 5)
    r = max(2, s // 4)
    c.line(x, y + s - w, x + s - r - 1, y + r - 1, DARK, w)
    c.ellipse(x + s - r - 1, y + r, r + 0.5, r + 0.5, DARK)
    # The jaw: a notch cut into the head.
    c.fill(x + s - r, y, x + s - 1, y + r - 1 - (s < 12), WHITE)


def mark_hourglass(c, x, y, s):
    c.fill(x + 1, y, x + s - 2, y + 1, DARK)
    c.fill(x + 1, y + s - 2, x + s - 2, y + s - 1, DARK)
    c.polygon([(x + 2, y + 2), (x + s - 3, y + 2), (x + s // 2, y + s // 2)], SAND)
    c.polygon([(x + s // 2, y + s // 2), (x + s - 3, y + s - 3), (x + 2, y + s - 3)], SAND)
    c.line(x + 2, y + 2, x + s // 2, y + s // 2, DARK)
    c.line(x + s - 3, y + 2, x + s // 2, y + s // 2, DARK)
    c.line(x + s // 2, y + s // 2, x + 2, y + s - 3, DARK)
    c.line(x + s // 2, y + s // 2, x + s - 3, y + s - 3, DARK)


def mark_arrows(c, x, y, s):
    """Two turning arrows: a device being rebuilt."""
    c.ellipse(x + s / 2, y + s / 2, s / 2, s / 2, ORANGE)
    c.ellipse(x + s / 2, y + s / 2, s / 2 - 2, s / 2 - 2, WHITE)
    c.fill(x, y + s // 2 - 1, x + s - 1, y + s // 2, WHITE)
    c.polygon([(x, y + s // 2 - 2), (x + 4, y + s // 2 - 2), (x + 2, y + s // 2 + 1)], ORANGE)
    c.polygon([(x + s - 5, y + s // 2 + 1), (x + s - 1, y + s // 2 + 1),
               (x + s - 3, y + s // 2 - 2)], ORANGE)


def mark_plus(c, x, y, s, colour):
    w = max(2, s // 4)
    c.fill(x + (s - w) // 2, y, x + (s - w) // 2 + w - 1, y + s - 1, colour)
    c.fill(x, y + (s - w) // 2, x + s - 1, y + (s - w) // 2 + w - 1, colour)


# Virtual disks: a stack of three platters.

def disk_stack(size, body=STEEL, top=STEEL_LIGHT, half=None):
    c = Canvas(size, size)
    if size == 32:
        rx, ry, x0, platters, gap, y0 = 11, 3.5, 2, 3, 7, 5
    else:
        rx, ry, x0, platters, gap, y0 = 6, 2, 1, 3, 4, 2
    cx = x0 + rx
    for i in reversed(range(platters)):
        cy = y0 + i * gap
        c.ellipse(cx, cy + gap / 2, rx, ry, DARK)
        c.fill(x0, round(cy), x0 + 2 * rx, round(cy + gap / 2), DARK)
        c.fill(x0 + 1, round(cy), x0 + 2 * rx - 1, round(cy + gap / 2), body)
        c.ellipse(cx, cy, rx, ry, top, DARK)
    if half is not None:
        # The right half of the stack in the colour of the lost redundancy.
        for y in range(size):
            for x in range(cx + 1, size):
                if c.opaque[y][x] and c.rgb[y][x] in (body, top):
                    c.rgb[y][x] = half
    return c


VD_MARKS = [None, mark_wrench, mark_warning, mark_cross, mark_hourglass, mark_check, "reduced"]
RAID_LABELS = ["0", "1", "0+1", "5", "J", "0+3", "3", "0+5"]


def virtual_disk_large(row, column):
    c = disk_stack(32, half=YELLOW if VD_MARKS[row] == "reduced" else None)
    mark = VD_MARKS[row]
    if callable(mark):
        mark(c, 17, 1, 14)
    label = RAID_LABELS[column]
    width = 4 * len(label) - 1
    c.fill(0, 24, width + 2, 31, WHITE)
    c.frame(0, 24, width + 2, 31, DARK)
    c.text(2, 26, label, BLACK)
    return c


def virtual_disk_small(index):
    marks = {1: mark_wrench, 2: mark_warning, 3: mark_cross, 5: mark_hourglass, 11: mark_check}
    c = disk_stack(16, half=YELLOW if index == 6 else None)
    if index in marks:
        marks[index](c, 8, 0, 8)
    return c


# Physical devices: a drive seen from the front with its activity light.

def drive(size, face=LIGHT, light=GREEN, empty=False):
    c = Canvas(size, size)
    if size == 32:
        x0, y0, x1, y1 = 1, 9, 30, 22
    else:
        x0, y0, x1, y1 = 0, 4, 15, 11
    if empty:
        for x in range(x0, x1 + 1, 2):
            c.dot(x, y0, GREY)
            c.dot(x, y1, GREY)
        for y in range(y0, y1 + 1, 2):
            c.dot(x0, y, GREY)
            c.dot(x1, y, GREY)
        return c
    c.fill(x0, y0, x1, y1, face)
    c.frame(x0, y0, x1, y1, DARK)
    c.line(x0 + 2, y1 - 2, x1 - 6 if size == 32 else x1 - 4, y1 - 2, GREY)
    if light is not None:
        lx = x1 - 3 if size == 32 else x1 - 2
        c.fill(lx - 1, y1 - 3, lx, y1 - 2, light)
    return c


def device(size, state):
    """state: good, rebuild, spare, failed, available, warning, empty, plain."""
    s = 14 if size == 32 else 8
    mx, my = (size - s, 0) if size == 32 else (size - s, 0)
    if state == "empty":
        return drive(size, empty=True)
    if state == "available":
        return drive(size, face=WHITE, light=GREY)
    c = drive(size, light={"failed": RED, "warning": YELLOW}.get(state, GREEN))
    if state == "rebuild":
        mark_arrows(c, mx, my, s)
    elif state == "spare":
        mark_plus(c, mx, my, s, BLUE)
    elif state == "failed":
        mark_cross(c, mx, my, s)
    elif state == "warning":
        mark_warning(c, mx, my, s)
    elif state == "good":
        mark_check(c, mx, my, s, GREEN)
    return c


DEVICE_LARGE = ["good", "rebuild", "spare", "failed", "available", "plain", "empty", "plain",
                "plain", "plain", "plain", "plain", "plain", "plain", "warning"]
DEVICE_SMALL = ["good", "rebuild", "spare", "failed", "available", "warning", "empty"]


def warning_sign():
    c = Canvas(32, 32)
    mark_warning(c, 1, 2, 30)
    return c


def padlock_refused():
    c = Canvas(32, 32)
    c.ellipse(14, 10, 8, 8, DARK)
    c.ellipse(14, 10, 5, 5.5, WHITE)
    c.fill(9, 10, 19, 13, WHITE)
    for y in range(32):
        for x in range(32):
            if c.opaque[y][x] and c.rgb[y][x] == WHITE:
                c.opaque[y][x] = False
    c.fill(3, 13, 25, 29, SAND)
    c.frame(3, 13, 25, 29, DARK)
    c.fill(13, 18, 15, 24, DARK)
    mark_cross(c, 17, 17, 15)
    return c


def virtual_disk_legend(row):
    """A row of the large virtual disk list without its RAID label."""
    c = disk_stack(32, half=YELLOW if VD_MARKS[row] == "reduced" else None)
    if callable(VD_MARKS[row]):
        VD_MARKS[row](c, 17, 1, 14)
    return c


def controller_board(index):
    """0 the board, 1 crossed out, 2 with a warning sign, 3 and 4 a digit on yellow."""
    c = Canvas(32, 32)
    if index >= 3:
        c.fill(4, 4, 27, 27, YELLOW)
        c.frame(4, 4, 27, 27, DARK)
        c.text(10, 9, str(index), BLACK, 3)
        return c
    c.fill(2, 9, 29, 25, GREEN_BOARD)
    c.frame(2, 9, 29, 25, DARK)
    for x in range(5, 28, 3):
        c.fill(x, 26, x + 1, 28, SAND)
    c.fill(7, 12, 16, 19, DARK)
    c.fill(19, 12, 26, 15, GREY)
    c.fill(19, 17, 26, 20, GREY)
    if index == 1:
        mark_cross(c, 4, 4, 24)
    elif index == 2:
        mark_warning(c, 15, 1, 16)
    return c


def progress_light(index):
    """0 the managed host, 1 a light off, 2-4 a light in three colours, 5-12 a turning disk."""
    c = Canvas(32, 32)
    if index == 0:
        c.fill(3, 4, 28, 21, DARK)
        c.fill(5, 6, 26, 19, STEEL_LIGHT)
        c.fill(12, 22, 19, 25, DARK)
        c.fill(7, 26, 24, 28, DARK)
    elif index <= 4:
        colour = [GREY, GREEN, YELLOW, ORANGE][index - 1]
        c.ellipse(15.5, 15.5, 11, 11, colour, DARK)
        if index > 1:
            c.ellipse(12, 12, 3, 3, WHITE)
    else:
        c.ellipse(15.5, 15.5, 13, 13, STEEL_LIGHT, DARK)
        c.ellipse(15.5, 15.5, 3, 3, DARK)
        # One spoke turns a step of 45 degrees per frame.
        dx, dy = [(0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1)][index - 5]
        c.line(15, 15, 15 + dx * 10, 15 + dy * 10, BLUE, 2)
    return c


def toolbar_button(index):
    """16 x 15 buttons: Properties, Add Virtual Disk, What's This?"""
    c = Canvas(16, 15)
    if index == 0:
        c.fill(2, 1, 13, 13, WHITE)
        c.frame(2, 1, 13, 13, DARK)
        for y in (4, 7, 10):
            c.line(4, y, 11, y, BLUE)
    elif index == 1:
        c.paste(disk_stack(16), 0, -1)
        mark_plus(c, 8, 7, 8, GREEN)
    else:
        c.polygon([(1, 1), (1, 12), (4, 9), (7, 14), (9, 13), (6, 8), (10, 8)], BLACK)
        c.text(11, 3, "?", BLUE)
    return c


def applet_icon(size):
    c = disk_stack(size, body=BLUE, top=STEEL_LIGHT)
    if size == 32:
        mark_check(c, 19, 1, 12, GREEN)
    return c


def main():
    vd_large = [virtual_disk_large(r, col) for r in range(7) for col in range(8)]
    save(HERE, "128", strip([toolbar_button(i) for i in range(3)]), "128_mask")
    save(HERE, "135", strip([virtual_disk_legend(r) for r in range(7)]), "136")
    save(HERE, "137", strip(vd_large), "138")
    save(HERE, "139", strip([virtual_disk_small(i) for i in range(12)]), "140")
    save(HERE, "141", strip([controller_board(i) for i in range(5)]), "142")
    save(HERE, "146", strip([progress_light(i) for i in range(13)]), "147")
    save(HERE, "162", strip([device(16, s) for s in DEVICE_SMALL]), "163")
    save(HERE, "164", strip([device(32, s) for s in DEVICE_LARGE]), "165")
    save(HERE, "166", warning_sign(), "167")
    save(HERE, "187", padlock_refused(), "188")
    save_icon(ICONS, "128", applet_icon(32))
    save_icon(ICONS, "128_16", applet_icon(16))
    save_icon(ICONS, "168", virtual_disk_large(2, 3))
    save_icon(ICONS, "169", virtual_disk_large(0, 3))


if __name__ == "__main__":
    main()
